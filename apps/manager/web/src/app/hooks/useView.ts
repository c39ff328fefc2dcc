import { useRef, useState } from 'react';
import type { ViewId } from '../shellTypes';

interface StartView {
  view: ViewId;
  /** Started on the channels page: a sign-in returns there. */
  channelsStart: boolean;
}

function startView(): StartView {
  const page = new URLSearchParams(window.location.search).get('page');
  if (page === 'guide') return { view: 'guide', channelsStart: false };
  if (page === 'channels') return { view: 'channels', channelsStart: true };
  return { view: 'home', channelsStart: false };
}

/** The page shown, starting from the address's `page` key. Navigation rules live in useNavigation. */
export function useView() {
  const [start] = useState(startView);
  const [view, setView] = useState<ViewId>(start.view);
  const viewRef = useRef(view);
  viewRef.current = view;
  const workspaceRef = useRef<HTMLElement | null>(null);
  return { start, view, setView, viewRef, workspaceRef };
}
