// The skill guide once its texts and catalogue are read: the directory beside one page (all skills,
// one project, the everyday questions, one question), the notice line and the manual-copy dialog.
import { ArrowLeft, ArrowRight, BookOpen, Clipboard, Download, LayoutGrid, X } from 'lucide-react';
import { type ReactNode, type RefObject, useEffect, useRef } from 'react';
import { type DailyTopic, type PracticeCatalog, type PracticeEntry, type TutorialContent, searchProjects } from '../lib/practice';
import { Dialog } from './Dialog';
import { usePracticeActions } from './usePracticeActions';
import type { PracticeShell } from './usePracticeGuide';
import './pages.css';

export type GuideSelection = { kind: 'overview' } | { kind: 'project'; number: string } | { kind: 'questions' } | { kind: 'topic'; id: string };

const PLATFORM_NOTE = '适用于 macOS Codex 桌面端';

export interface SkillGuideProps {
  accountID: string;
  desktop: boolean;
  shell: PracticeShell;
  content: TutorialContent;
  catalog: PracticeCatalog;
  /** The page shown and the search text: the caller's, so that a new read of the guide keeps them. */
  selection: GuideSelection;
  onSelect(selection: GuideSelection): void;
  search: string;
  onSearch(text: string): void;
}

export function SkillGuide({ accountID, desktop, shell, content, catalog, selection, onSelect, search, onSearch }: SkillGuideProps) {
  const actions = usePracticeActions(accountID, desktop, shell);
  const { clearError } = actions;
  const paneRef = useRef<HTMLDivElement>(null);
  const headingRef = useRef<HTMLHeadingElement>(null);
  const firstSelection = useRef(true);

  // A new selection: the pane back at its top, the error line cleared, focus on the new heading.
  useEffect(() => {
    if (firstSelection.current) {
      firstSelection.current = false;
      return;
    }
    paneRef.current?.scrollTo?.({ top: 0 });
    clearError();
    headingRef.current?.focus();
  }, [selection, clearError]);

  const buttons = (entry: PracticeEntry, bundle: boolean) => (
    <PracticeActions entry={entry} bundle={bundle} download={actions.download} copying={actions.copying} onDownload={actions.runDownload} onCopy={actions.runCopy} />
  );
  const project = selection.kind === 'project' ? catalog.projects.find((p) => p.number === selection.number) : undefined;
  const topic: DailyTopic | undefined = selection.kind === 'topic' ? content.questions.find((q) => q.id === selection.id) : undefined;

  return (
    <div className="console-guide">
      <GuideDirectory catalog={catalog} selection={selection} onSelect={onSelect} />

      <div className="console-guide-pane" ref={paneRef} tabIndex={-1}>
        {actions.error ? (
          <p className="console-notice console-tone-danger" role="alert">
            {actions.error}
          </p>
        ) : null}

        {selection.kind === 'overview' ? (
          <GuideOverview headingRef={headingRef} content={content} catalog={catalog} search={search} onSearch={onSearch} buttons={buttons} />
        ) : null}
        {selection.kind === 'project' && project ? <GuideProject headingRef={headingRef} project={project} onSelect={onSelect} buttons={buttons} /> : null}
        {selection.kind === 'questions' ? <GuideQuestions headingRef={headingRef} content={content} onSelect={onSelect} /> : null}
        {selection.kind === 'topic' && topic ? (
          <GuideTopic headingRef={headingRef} topic={topic} onSelect={onSelect} onCopy={(prompt) => void actions.copyExample(prompt)} />
        ) : null}
      </div>

      <div className="console-guide-notice" role="status" aria-live="polite">
        {actions.notice}
      </div>

      {actions.manualCopy ? <ManualCopy text={actions.manualCopy} returnFocus={actions.copyOrigin.current} onClose={actions.closeManualCopy} /> : null}
    </div>
  );
}

function GuideDirectory({ catalog, selection, onSelect }: { catalog: PracticeCatalog; selection: GuideSelection; onSelect(selection: GuideSelection): void }) {
  return (
    <aside className="console-guide-directory">
      <h2>
        技能目录 <span className="console-muted">{catalog.projects.length}</span>
      </h2>
      <nav aria-label="skill技能目录">
        <button type="button" className="console-guide-nav" aria-current={selection.kind === 'overview' ? 'page' : undefined} onClick={() => onSelect({ kind: 'overview' })}>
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
            onClick={() => onSelect({ kind: 'project', number: p.number ?? '' })}
          >
            <span className="console-guide-number">{p.number}</span>
            <span className="console-guide-nav-title">{p.title}</span>
          </button>
        ))}
        <button
          type="button"
          className="console-guide-nav"
          aria-current={selection.kind === 'questions' || selection.kind === 'topic' ? 'page' : undefined}
          onClick={() => onSelect({ kind: 'questions' })}
        >
          <BookOpen size={14} aria-hidden />
          日常问题
        </button>
      </nav>
    </aside>
  );
}

type Buttons = (entry: PracticeEntry, bundle: boolean) => ReactNode;
type Heading = RefObject<HTMLHeadingElement | null>;

function GuideOverview({
  headingRef,
  content,
  catalog,
  search,
  onSearch,
  buttons,
}: {
  headingRef: Heading;
  content: TutorialContent;
  catalog: PracticeCatalog;
  search: string;
  onSearch(text: string): void;
  buttons: Buttons;
}) {
  const matches = searchProjects(catalog.projects, content.projects, search);
  return (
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
        {buttons(catalog.bundle, true)}
      </section>
      <label className="console-field console-search">
        <span>搜索技能</span>
        <input type="search" placeholder="搜索技能，如：视频、Excel、飞书" value={search} onChange={(e) => onSearch(e.target.value)} />
      </label>
      <p className="console-muted">
        {search.trim() ? '搜索结果' : '单独安装技能'} {matches.length} 个项目
      </p>
      {matches.length === 0 ? (
        <div className="console-empty">
          <span>没有找到相关技能，试试其他关键词。</span>
          <button type="button" className="console-button" onClick={() => onSearch('')}>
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
              {buttons(p, false)}
            </article>
          ))}
        </div>
      )}
    </>
  );
}

function GuideProject({ headingRef, project, onSelect, buttons }: { headingRef: Heading; project: PracticeEntry; onSelect(selection: GuideSelection): void; buttons: Buttons }) {
  return (
    <>
      <button type="button" className="console-link-button" onClick={() => onSelect({ kind: 'overview' })}>
        <ArrowLeft size={14} aria-hidden />
        全部技能
      </button>
      <div className="console-eyebrow">技能 {project.number}</div>
      <h2 ref={headingRef} tabIndex={-1}>
        {project.title}
      </h2>
      <p>{project.description}</p>
      <section className="console-guide-bundle">
        {buttons(project, false)}
        <p className="console-muted">把下载的安装包和话术一起发给 Codex。安装后打开“使用说明｜先从这里开始”，发送自己的资料和需求即可。</p>
        <p className="console-muted">{PLATFORM_NOTE}</p>
      </section>
    </>
  );
}

function GuideQuestions({ headingRef, content, onSelect }: { headingRef: Heading; content: TutorialContent; onSelect(selection: GuideSelection): void }) {
  return (
    <>
      <div className="console-eyebrow">日常问题</div>
      <h2 ref={headingRef} tabIndex={-1}>
        这些问题，也可以问 Codex
      </h2>
      <p className="console-muted">选一个你遇到的问题，看看怎么把需求说清楚。</p>
      <div className="console-guide-grid">
        {content.questions.map((q) => (
          <button key={q.id} type="button" className="console-guide-card console-guide-topic" onClick={() => onSelect({ kind: 'topic', id: q.id })}>
            <strong>{q.title}</strong>
            <span className="console-muted">{q.summary}</span>
            <span className="console-guide-more">
              查看参考问法 <ArrowRight size={14} aria-hidden />
            </span>
          </button>
        ))}
      </div>
    </>
  );
}

function GuideTopic({ headingRef, topic, onSelect, onCopy }: { headingRef: Heading; topic: DailyTopic; onSelect(selection: GuideSelection): void; onCopy(prompt: string): void }) {
  return (
    <>
      <button type="button" className="console-link-button" onClick={() => onSelect({ kind: 'questions' })}>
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
          <button type="button" className="console-button" onClick={() => onCopy(ex.prompt)}>
            <Clipboard size={14} aria-hidden />
            复制这个问题
          </button>
        </section>
      ))}
      {topic.note ? <p className="console-muted">{topic.note}</p> : null}
    </>
  );
}

/** Download and copy for one entry (the bundle or a project); both name the entry for screen readers. */
function PracticeActions({
  entry,
  bundle,
  download,
  copying,
  onDownload,
  onCopy,
}: {
  entry: PracticeEntry;
  bundle: boolean;
  download: string | null;
  copying: string | null;
  onDownload(entry: PracticeEntry): Promise<void>;
  onCopy(entry: PracticeEntry): Promise<void>;
}) {
  const downloadText = bundle ? '下载集中安装包' : '下载安装包';
  const copyText = bundle ? '复制集中安装话术' : '复制话术';
  return (
    <div className="console-guide-actions">
      <button
        type="button"
        className="console-button console-button-primary"
        aria-label={`${download === entry.path ? '正在准备下载…' : downloadText}：${entry.title}`}
        disabled={download !== null}
        onClick={() => void onDownload(entry)}
      >
        <Download size={14} aria-hidden />
        {download === entry.path ? '正在准备下载…' : downloadText}
      </button>
      <button
        type="button"
        className="console-button"
        aria-label={`${copying === entry.path ? '正在准备话术…' : copyText}：${entry.title}`}
        disabled={copying !== null}
        onClick={() => void onCopy(entry)}
      >
        <Clipboard size={14} aria-hidden />
        {copying === entry.path ? '正在准备话术…' : copyText}
      </button>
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
