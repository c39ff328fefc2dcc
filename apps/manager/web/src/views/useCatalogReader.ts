// The public model catalogue's reader, shared by the models page and the price page.
import { useCallback, useEffect, useState } from 'react';
import { useLatest } from '../app/hooks/useLatest';
import { type AssistantModelCatalog, CATALOG_PATH, readCatalog } from '../lib/catalog';
import { staticDocumentUrl } from '../lib/config';
import { isAbortError } from '../lib/errors';

// The last good catalogue lives for the page's life and is shared by every view that shows it.
let heldCatalog: AssistantModelCatalog | null = null;

export function useCatalogReader() {
  const slots = useLatest();
  const [catalog, setCatalog] = useState<AssistantModelCatalog | null>(heldCatalog);
  const [loading, setLoading] = useState(false);
  const [errorTime, setErrorTime] = useState('');

  // A refresh replaces the read before it; leaving the page cancels the one still running.
  const refresh = useCallback(() => {
    const slot = slots.begin('catalog');
    setLoading(true);
    readCatalog(staticDocumentUrl(CATALOG_PATH), { signal: slot.signal }).then(
      (next) => {
        if (!slot.isCurrent()) return;
        heldCatalog = next;
        setCatalog(next);
        setErrorTime('');
        setLoading(false);
      },
      (error: unknown) => {
        if (!slot.isCurrent()) return;
        if (!isAbortError(error)) setErrorTime(new Date().toLocaleString('zh-CN'));
        setLoading(false);
      },
    );
  }, [slots]);

  useEffect(() => {
    refresh();
  }, [refresh]);

  return { catalog, loading, errorTime, refresh };
}
