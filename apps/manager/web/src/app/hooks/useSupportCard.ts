import { useCallback, useState } from 'react';
import { staticDocumentUrl } from '../../lib/config';
import { BUILT_IN_SUPPORT_CARD, SUPPORT_CARD_PATH, loadSupportCard } from '../../lib/supportCard';
import type { ViewId } from '../shellTypes';
import { useResource } from './useLatest';

/** The support contact card: read again each time the support page opens, shown on request. */
export function useSupportCard(view: ViewId) {
  // Read each time the support page opens; the card read last stays while the page is closed.
  const card = useResource(view === 'support' ? () => loadSupportCard(staticDocumentUrl(SUPPORT_CARD_PATH)) : null, [view], {
    initial: BUILT_IN_SUPPORT_CARD,
    keep: true,
  });
  const supportCard = card.value;
  const [contactOpen, setContactOpen] = useState(false);

  // A disabled card shows nothing, and must not pop up later when a valid document arrives.
  const openContact = useCallback(() => {
    if (supportCard.enabled) setContactOpen(true);
  }, [supportCard.enabled]);
  const closeContact = useCallback(() => setContactOpen(false), []);

  return { supportCard, supportCardLoading: card.loading, contactShown: contactOpen && supportCard.enabled, openContact, closeContact };
}
