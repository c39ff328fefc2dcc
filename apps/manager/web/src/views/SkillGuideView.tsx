// The skill guide page: asks for a sign-in, shows the read of the guide under way or why it failed,
// and then the guide itself (SkillGuidePages).
import { BookOpen } from 'lucide-react';
import { useState } from 'react';
import type { ShellApi } from '../app/shellTypes';
import { type GuideSelection, SkillGuide } from './SkillGuidePages';
import { usePracticeGuide } from './usePracticeGuide';
import './pages.css';

export interface SkillGuideViewProps {
  accountID: string;
  desktop: boolean;
  shell: Pick<ShellApi, 'desktopClient' | 'session' | 'frame'>;
}

export default function SkillGuideView({ accountID, desktop, shell }: SkillGuideViewProps) {
  const guide = usePracticeGuide(accountID, desktop, shell);
  const [selection, setSelection] = useState<GuideSelection>({ kind: 'overview' });
  const [search, setSearch] = useState('');

  if (!accountID) {
    return (
      <section className="console-guide-panel">
        <BookOpen size={28} aria-hidden />
        <h2>skill技能</h2>
        <p className="console-muted">请先登录，再使用skill技能。</p>
        <button type="button" className="console-button console-button-primary" onClick={() => shell.frame.navigate('login')}>
          先登录
        </button>
      </section>
    );
  }
  const read = guide.value;
  if (!read && !guide.failed) {
    return (
      <section className="console-guide-panel">
        <BookOpen size={28} aria-hidden />
        <p role="status">正在加载skill技能…</p>
      </section>
    );
  }
  if (read?.kind !== 'ready') {
    return (
      <section className="console-guide-panel">
        <BookOpen size={28} aria-hidden />
        <p role="alert">{read?.message || 'skill技能暂时无法加载，请重试。'}</p>
        <button type="button" className="console-button" onClick={guide.reload}>
          重新检查
        </button>
      </section>
    );
  }
  return (
    <SkillGuide
      accountID={accountID}
      desktop={desktop}
      shell={shell}
      content={read.content}
      catalog={read.catalog}
      selection={selection}
      onSelect={setSelection}
      search={search}
      onSearch={setSearch}
    />
  );
}
