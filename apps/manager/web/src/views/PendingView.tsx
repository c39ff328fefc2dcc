import { Clock3 } from 'lucide-react';
import { EmptyState, Panel } from './ui';

/** A page whose view is not drawn yet (skills) shows this frame. */
export default function PendingView({ title, description }: { title: string; description: string }) {
  return (
    <Panel title={title} description={description}>
      <EmptyState>
        <Clock3 size={20} aria-hidden />
        <span>此页面正在准备中，请稍后再来。</span>
      </EmptyState>
    </Panel>
  );
}
