import { Clock3 } from 'lucide-react';
import { VIEW_TEXT } from '../app/Frame';
import type { ShellApi } from '../app/shellTypes';
import { EmptyState, Panel } from './ui';

/** Views whose pages ship separately (pricing, recharge, chat, skills, settings) show this frame. */
export default function PendingView({ shell }: { shell: ShellApi }) {
  const text = VIEW_TEXT[shell.view];
  return (
    <Panel title={text.title} description={text.description}>
      <EmptyState>
        <Clock3 size={20} aria-hidden />
        <span>此页面正在准备中，请稍后再来。</span>
      </EmptyState>
    </Panel>
  );
}
