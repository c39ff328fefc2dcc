import { ArrowLeft, ArrowRight, BookOpen, Clipboard, Download, LayoutGrid, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import type { ShellApi } from '../app/shellTypes';
import { errorText } from '../lib/errors';
import {
  CATALOG_INVALID,
  type DailyTopic,
  type PracticeCatalog,
  type PracticeEntry,
  type TutorialContent,
  installerId,
  loadTutorialContent,
  searchProjects,
  validateCatalog,
} from '../lib/practice';
import { isObject } from '../lib/types';
import { Dialog } from './Dialog';
import './pages.css';

export interface SkillGuideViewProps {
  accountID: string;
  desktop: boolean;
  shell: Pick<ShellApi, 'desktopClient' | 'session' | 'frame'>;
}

type Selection = { kind: 'overview' } | { kind: 'project'; number: string } | { kind: 'questions' } | { kind: 'topic'; id: string };
type Status = { kind: 'loading' } | { kind: 'ready' } | { kind: 'error'; message: string };

const PLATFORM_NOTE = '适用于 macOS Codex 桌面端';
const NOTICE_MS = 3_500;

async function writeClipboard(value: string): Promise<void> {
  if (!navigator.clipboard) throw new Error('no clipboard');
  await navigator.clipboard.writeText(value);
}

export default function SkillGuideView({ accountID, desktop, shell }: SkillGuideViewProps) {
  const [status, setStatus] = useState<Status>({ kind: 'loading' });
  const [content, setContent] = useState<TutorialContent | null>(null);
  const [catalog, setCatalog] = useState<PracticeCatalog | null>(null);
  const [selection, setSelection] = useState<Selection>({ kind: 'overview' });
  const [search, setSearch] = useState('');
  const [download, setDownload] = useState<string | null>(null);
  const [copying, setCopying] = useState<string | null>(null);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const [manualCopy, setManualCopy] = useState('');
  const generation = useRef(0);
  const alive = useRef(true);
  const paneRef = useRef<HTMLDivElement>(null);
  const headingRef = useRef<HTMLHeadingElement>(null);
  const firstSelection = useRef(true);
  const downloadRunning = useRef(false);
  const copyRunning = useRef(false);
  /** The control that asked for the text the manual-copy dialog shows; focus goes back there. */
  const copyOrigin = useRef<HTMLElement | null>(null);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      generation.current += 1;
    };
  }, []);

  /** Every command step first checks the sign-in and the desktop window. */
  const client = useCallback(() => {
    if (!accountID.trim()) throw new Error('请先登录，再使用skill技能。');
    if (!desktop || !shell.desktopClient) throw new Error('请在 macOS Pellory 助手中使用skill技能。');
    return shell.desktopClient;
  }, [accountID, desktop, shell.desktopClient]);

  const load = useCallback(async () => {
    const gen = ++generation.current;
    setStatus({ kind: 'loading' });
    setContent(null);
    setCatalog(null);
    setNotice('');
    setError('');
    setManualCopy('');
    setDownload(null);
    setCopying(null);
    downloadRunning.current = false;
    copyRunning.current = false;
    if (!accountID) return;
    const live = () => alive.current && gen === generation.current;
    try {
      await shell.session.prepareAccess();
      if (!live()) return;
      const [loaded, answer] = await Promise.all([
        loadTutorialContent(),
        (async () => {
          const raw = await client().practiceCatalog(accountID);
          const valid = validateCatalog(raw);
          if (!valid) throw new Error(CATALOG_INVALID);
          return valid;
        })(),
      ]);
      if (!live()) return;
      setContent(loaded);
      setCatalog(answer);
      setStatus({ kind: 'ready' });
    } catch (failure) {
      if (live()) setStatus({ kind: 'error', message: errorText(failure, '') });
    }
  }, [accountID, client, shell]);

  useEffect(() => {
    void load();
  }, [load]);

  // The notice clears itself.
  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(''), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);

  // A new selection: the pane back at its top, the error line cleared, focus on the new heading.
  useEffect(() => {
    if (firstSelection.current) {
      firstSelection.current = false;
      return;
    }
    paneRef.current?.scrollTo?.({ top: 0 });
    setError('');
    headingRef.current?.focus();
  }, [selection]);

  const runDownload = async (entry: PracticeEntry) => {
    if (downloadRunning.current) return;
    downloadRunning.current = true;
    const gen = generation.current;
    const live = () => alive.current && gen === generation.current;
    setDownload(entry.path);
    setError('');
    setNotice('');
    try {
      await shell.session.prepareAccess();
      if (!live()) return;
      const id = installerId(entry.path);
      if (!id) throw new Error('安装包地址无效，请重新选择项目。');
      const answer = await client().savePracticeInstaller(id, accountID);
      if (!live()) return;
      if (!isObject(answer) || (answer.status !== 'saved' && answer.status !== 'cancelled') || typeof answer.imageSkillReady !== 'boolean') {
        throw new Error('安装包保存未完成，请重试。');
      }
      if (answer.status === 'saved') {
        setNotice(
          answer.imageSkillReady
            ? '安装包已保存，生图技能已准备好。把安装包和复制的话术一起发给 Codex。'
            : '安装包已保存，把安装包和复制的话术一起发给 Codex。',
        );
      }
    } catch (failure) {
      if (live()) setError(errorText(failure, '安装包下载未完成，请点击下载按钮重试。'));
    } finally {
      if (live()) {
        downloadRunning.current = false;
        setDownload(null);
      }
    }
  };

  const runCopy = async (entry: PracticeEntry) => {
    if (copyRunning.current) return;
    copyOrigin.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    copyRunning.current = true;
    const gen = generation.current;
    const live = () => alive.current && gen === generation.current;
    setCopying(entry.path);
    setError('');
    setNotice('');
    try {
      let prompt: string;
      try {
        await shell.session.prepareAccess();
        if (!live()) return;
        const id = installerId(entry.path);
        if (!id) throw new Error('安装包地址无效，请重新选择项目。');
        const answer = await client().practicePrompt(id, accountID);
        if (!live()) return;
        if (typeof answer !== 'string' || !answer.trim()) throw new Error('安装话术暂时无法加载，请重试。');
        prompt = answer;
      } catch (failure) {
        if (live()) setError(errorText(failure, '安装话术暂时无法加载，请重试。'));
        return;
      }
      try {
        await writeClipboard(prompt);
        if (live()) setNotice('已复制，把安装包和话术一起发给 Codex。');
      } catch {
        if (live()) setManualCopy(prompt);
      }
    } finally {
      if (live()) {
        copyRunning.current = false;
        setCopying(null);
      }
    }
  };

  const copyExample = async (prompt: string) => {
    copyOrigin.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    try {
      await writeClipboard(prompt);
      if (alive.current) setNotice('已复制，回到 Codex 粘贴发送。');
    } catch {
      if (alive.current) setManualCopy(prompt);
    }
  };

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
  if (status.kind === 'loading') {
    return (
      <section className="console-guide-panel">
        <BookOpen size={28} aria-hidden />
        <p role="status">正在加载skill技能…</p>
      </section>
    );
  }
  if (status.kind === 'error' || !content || !catalog) {
    return (
      <section className="console-guide-panel">
        <BookOpen size={28} aria-hidden />
        <p role="alert">{(status.kind === 'error' && status.message) || 'skill技能暂时无法加载，请重试。'}</p>
        <button type="button" className="console-button" onClick={() => void load()}>
          重新检查
        </button>
      </section>
    );
  }

  const actions = (entry: PracticeEntry, bundle: boolean) => {
    const downloadText = bundle ? '下载集中安装包' : '下载安装包';
    const copyText = bundle ? '复制集中安装话术' : '复制话术';
    return (
      <div className="console-guide-actions">
        <button
          type="button"
          className="console-button console-button-primary"
          aria-label={`${download === entry.path ? '正在准备下载…' : downloadText}：${entry.title}`}
          disabled={download !== null}
          onClick={() => void runDownload(entry)}
        >
          <Download size={14} aria-hidden />
          {download === entry.path ? '正在准备下载…' : downloadText}
        </button>
        <button
          type="button"
          className="console-button"
          aria-label={`${copying === entry.path ? '正在准备话术…' : copyText}：${entry.title}`}
          disabled={copying !== null}
          onClick={() => void runCopy(entry)}
        >
          <Clipboard size={14} aria-hidden />
          {copying === entry.path ? '正在准备话术…' : copyText}
        </button>
      </div>
    );
  };

  const matches = searchProjects(catalog.projects, content.projects, search);
  const project = selection.kind === 'project' ? catalog.projects.find((p) => p.number === selection.number) : undefined;
  const topic: DailyTopic | undefined = selection.kind === 'topic' ? content.questions.find((q) => q.id === selection.id) : undefined;

  return (
    <div className="console-guide">
      <aside className="console-guide-directory">
        <h2>
          技能目录 <span className="console-muted">{catalog.projects.length}</span>
        </h2>
        <nav aria-label="skill技能目录">
          <button type="button" className="console-guide-nav" aria-current={selection.kind === 'overview' ? 'page' : undefined} onClick={() => setSelection({ kind: 'overview' })}>
            <LayoutGrid size={14} aria-hidden />
            全部技能
          </button>
          {catalog.projects.map((p) => (
            <button
              key={p.path}
              type="button"
              className="console-guide-nav"
              title={p.title}
              aria-current={selection.kind === 'project' && selection.number === p.number ? 'page' : undefined}
              onClick={() => setSelection({ kind: 'project', number: p.number ?? '' })}
            >
              <span className="console-guide-number">{p.number}</span>
              <span className="console-guide-nav-title">{p.title}</span>
            </button>
          ))}
          <button
            type="button"
            className="console-guide-nav"
            aria-current={selection.kind === 'questions' || selection.kind === 'topic' ? 'page' : undefined}
            onClick={() => setSelection({ kind: 'questions' })}
          >
            <BookOpen size={14} aria-hidden />
            日常问题
          </button>
        </nav>
      </aside>

      <div className="console-guide-pane" ref={paneRef} tabIndex={-1}>
        {error ? (
          <p className="console-notice console-tone-danger" role="alert">
            {error}
          </p>
        ) : null}

        {selection.kind === 'overview' ? (
          <>
            <h2 ref={headingRef} tabIndex={-1}>
              skill技能
            </h2>
            <p>下载安装包，和复制的话术一起发给 Codex，按提示完成安装。</p>
            <p className="console-muted">{PLATFORM_NOTE}</p>
            <section className="console-guide-bundle" aria-label="20 个项目集中安装">
              <div>
                <strong>20 个项目，一次装好</strong>
                <span className="console-muted">一个集中包，分别创建 20 个独立项目，每个都有使用说明。</span>
              </div>
              {actions(catalog.bundle, true)}
            </section>
            <label className="console-field console-search">
              <span>搜索技能</span>
              <input type="search" placeholder="搜索技能，如：视频、Excel、飞书" value={search} onChange={(e) => setSearch(e.target.value)} />
            </label>
            <p className="console-muted">
              {search.trim() ? '搜索结果' : '单独安装技能'} {matches.length} 个项目
            </p>
            {matches.length === 0 ? (
              <div className="console-empty">
                <span>没有找到相关技能，试试其他关键词。</span>
                <button type="button" className="console-button" onClick={() => setSearch('')}>
                  查看全部技能
                </button>
              </div>
            ) : (
              <div className="console-guide-grid">
                {matches.map((p) => (
                  <article key={p.path} className="console-guide-card">
                    <span className="console-guide-number">{p.number}</span>
                    <h3>{p.title}</h3>
                    <p className="console-muted">{p.description}</p>
                    {actions(p, false)}
                  </article>
                ))}
              </div>
            )}
          </>
        ) : null}

        {selection.kind === 'project' && project ? (
          <>
            <button type="button" className="console-link-button" onClick={() => setSelection({ kind: 'overview' })}>
              <ArrowLeft size={14} aria-hidden />
              全部技能
            </button>
            <div className="console-eyebrow">技能 {project.number}</div>
            <h2 ref={headingRef} tabIndex={-1}>
              {project.title}
            </h2>
            <p>{project.description}</p>
            <section className="console-guide-bundle">
              {actions(project, false)}
              <p className="console-muted">把下载的安装包和话术一起发给 Codex。安装后打开“使用说明｜先从这里开始”，发送自己的资料和需求即可。</p>
              <p className="console-muted">{PLATFORM_NOTE}</p>
            </section>
          </>
        ) : null}

        {selection.kind === 'questions' ? (
          <>
            <div className="console-eyebrow">日常问题</div>
            <h2 ref={headingRef} tabIndex={-1}>
              这些问题，也可以问 Codex
            </h2>
            <p className="console-muted">选一个你遇到的问题，看看怎么把需求说清楚。</p>
            <div className="console-guide-grid">
              {content.questions.map((q) => (
                <button key={q.id} type="button" className="console-guide-card console-guide-topic" onClick={() => setSelection({ kind: 'topic', id: q.id })}>
                  <strong>{q.title}</strong>
                  <span className="console-muted">{q.summary}</span>
                  <span className="console-guide-more">
                    查看参考问法 <ArrowRight size={14} aria-hidden />
                  </span>
                </button>
              ))}
            </div>
          </>
        ) : null}

        {selection.kind === 'topic' && topic ? (
          <>
            <button type="button" className="console-link-button" onClick={() => setSelection({ kind: 'questions' })}>
              <ArrowLeft size={14} aria-hidden />
              全部日常问题
            </button>
            <div className="console-eyebrow">日常问题 · {topic.examples.length} 个参考问法</div>
            <h2 ref={headingRef} tabIndex={-1}>
              {topic.title}
            </h2>
            <p>{topic.summary}</p>
            <div className="console-notice console-tone-info">
              <div className="console-notice-body">
                <strong>先准备这些</strong>
                <span>{topic.prepare}</span>
              </div>
            </div>
            {topic.examples.map((ex) => (
              <section key={ex.question} className="console-guide-example">
                <h3>{ex.question}</h3>
                <details>
                  <summary>查看完整问法</summary>
                  <pre tabIndex={0}>{ex.prompt}</pre>
                </details>
                <p className="console-muted">把【括号里的内容】换成你的情况</p>
                <button type="button" className="console-button" onClick={() => void copyExample(ex.prompt)}>
                  <Clipboard size={14} aria-hidden />
                  复制这个问题
                </button>
              </section>
            ))}
            {topic.note ? <p className="console-muted">{topic.note}</p> : null}
          </>
        ) : null}
      </div>

      <div className="console-guide-notice" role="status" aria-live="polite">
        {notice}
      </div>

      {manualCopy ? <ManualCopy text={manualCopy} returnFocus={copyOrigin.current} onClose={() => setManualCopy('')} /> : null}
    </div>
  );
}

function ManualCopy({ text, returnFocus, onClose }: { text: string; returnFocus: HTMLElement | null; onClose(): void }) {
  const areaRef = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    areaRef.current?.select();
  }, []);
  return (
    <Dialog labelledBy="console-manual-copy-title" onDismiss={onClose} initialFocus={areaRef} returnFocus={returnFocus}>
      <button type="button" className="console-dialog-close" aria-label="关闭复制窗口" onClick={onClose}>
        <X size={16} aria-hidden />
      </button>
      <h2 id="console-manual-copy-title">复制话术</h2>
      <p className="console-muted">自动复制暂不可用，请选中下方文字手动复制。</p>
      <textarea ref={areaRef} className="console-manual-copy" aria-label="待复制话术" readOnly value={text} rows={8} />
      <div className="console-dialog-actions">
        <button type="button" className="console-button console-button-primary" onClick={onClose}>
          完成
        </button>
      </div>
    </Dialog>
  );
}
