// The public model catalogue's reader, shared by the models page and the price page.
import { useCallback, useEffect, useRef, useState } from 'react';
import { type AssistantModelCatalog, CATALOG_PATH, readCatalog } from '../lib/catalog';
import { staticDocumentUrl } from '../lib/config';
import { isAbortError } from '../lib/errors';

// The last good catalogue lives for the page's life and is shared by every view that shows it.
let heldCatalog: AssistantModelCatalog | null = null;

export function useCatalogReader() {
  const [catalog, setCatalog] = useState<AssistantModelCatalog | null>(heldCatalog);
  const [loading, setLoading] = useState(false);
  const [errorTime, setErrorTime] = useState('');
  const generation = useRef(0);
  const controller = useRef<AbortController | null>(null);

  const refresh = useCallback(() => {
    const gen = ++generation.current;
    controller.current?.abort();
    const own = new AbortController();
    controller.current = own;
    setLoading(true);
    readCatalog(staticDocumentUrl(CATALOG_PATH), { signal: own.signal }).then(
      (next) => {
        if (gen !== generation.current) return;
        heldCatalog = next;
        setCatalog(next);
        setErrorTime('');
        setLoading(false);
      },
      (error: unknown) => {
        if (gen !== generation.current) return;
        if (!isAbortError(error)) setErrorTime(new Date().toLocaleString('zh-CN'));
        setLoading(false);
      },
    );
  }, []);

  useEffect(() => {
    refresh();
    return () => controller.current?.abort();
  }, [refresh]);

  return { catalog, loading, errorTime, refresh };
}

