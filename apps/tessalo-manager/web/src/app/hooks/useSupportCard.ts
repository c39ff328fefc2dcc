import { useCallback, useEffect, useState } from 'react';
import { staticDocumentUrl } from '../../lib/config';
import { BUILT_IN_SUPPORT_CARD, SUPPORT_CARD_PATH, type SupportCard, loadSupportCard } from '../../lib/supportCard';
import type { ViewId } from '../shellTypes';

/** The support contact card: read again each time the support page opens, shown on request. */
export function useSupportCard(view: ViewId) {
  const [supportCard, setSupportCard] = useState<SupportCard>(BUILT_IN_SUPPORT_CARD);
  const [supportCardLoading, setSupportCardLoading] = useState(false);
  const [contactOpen, setContactOpen] = useState(false);

  useEffect(() => {
    if (view !== 'support') return;
    let current = true;
    setSupportCardLoading(true);
    void loadSupportCard(staticDocumentUrl(SUPPORT_CARD_PATH)).then((card) => {
      if (!current) return;
      setSupportCard(card);
      setSupportCardLoading(false);
    });
    return () => {
      current = false;
    };
  }, [view]);

  useEffect(() => {
    if (view !== 'support') setSupportCardLoading(false);
  }, [view]);

  // A disabled card shows nothing, and must not pop up later when a valid document arrives.
  const openContact = useCallback(() => {
    if (supportCard.enabled) setContactOpen(true);
  }, [supportCard.enabled]);
  const closeContact = useCallback(() => setContactOpen(false), []);

  return { supportCard, supportCardLoading, contactShown: contactOpen && supportCard.enabled, openContact, closeContact };
}
