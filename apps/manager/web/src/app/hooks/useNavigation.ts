import { type Dispatch, type RefObject, type SetStateAction, useCallback, useEffect } from 'react';
import type { AssistantSessionManager } from '../../lib/session';
import type { AssistantSession } from '../../lib/types';
import type { ViewId } from '../shellTypes';

const SIGNED_IN_ONLY: ViewId[] = ['channels', 'plans', 'models', 'request', 'usage', 'account'];

interface NavigationDeps {
  manager: AssistantSessionManager;
  view: ViewId;
  setView: Dispatch<SetStateAction<ViewId>>;
  workspaceRef: RefObject<HTMLElement | null>;
  signInReady: boolean;
  session: AssistantSession | null;
  loadUsagePage(page?: number): Promise<void>;
  clearLoginError(): void;
}

/** Where a navigation request ends: signed-in pages send a signed-out user to the sign-in page. */
export function useNavigation({ manager, view, setView, workspaceRef, signInReady, session, loadUsagePage, clearLoginError }: NavigationDeps) {
  const onNavigate = useCallback(
    (next: ViewId) => {
      const signedIn = manager.current !== null;
      const target = !signedIn && SIGNED_IN_ONLY.includes(next) ? 'login' : next;
      if (signedIn && (target === 'home' || target === 'usage')) loadUsagePage(1).catch(() => undefined);
      if (target === 'login') clearLoginError();
      setView(target);
      workspaceRef.current?.scrollTo({ top: 0 });
    },
    [manager, loadUsagePage, clearLoginError, setView, workspaceRef],
  );

  // The home page's usage card: straight to the usage page, page 1.
  const onUsageOpen = useCallback(() => {
    setView('usage');
    loadUsagePage(1).catch(() => undefined);
  }, [loadUsagePage, setView]);

  // A signed-out start on the channels page ends on the sign-in page.
  useEffect(() => {
    if (signInReady && !session && view === 'channels') setView('login');
  }, [signInReady, session, view, setView]);

  return { onNavigate, onUsageOpen };
}
