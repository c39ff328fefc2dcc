import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { runInNewContext } from 'node:vm';
import { describe, expect, it } from 'vitest';
import { CONTENT_FILES, installerId, searchProjects, validateCatalog } from '../lib/practice';

const web = resolve(__dirname, '../..');
const list = JSON.parse(readFileSync(resolve(web, '../../../libs/tessalo/core/practice_installers/data/practice_projects.json'), 'utf8'));

/** The content scripts run as the page runs them: in order, setting globals on `window`. */
function loadContent(files = CONTENT_FILES): Record<string, any> {
  const sandbox: Record<string, unknown> = { TextEncoder, Blob, Uint8Array, Uint32Array, DataView, ArrayBuffer };
  sandbox.window = sandbox;
  for (const file of files) runInNewContext(readFileSync(join(web, 'public/tutorial-center', file), 'utf8'), sandbox, { filename: file });
  return sandbox;
}

function catalog() {
  return { projects: list.projects.map((p: Record<string, string>) => ({ ...p, prompt: '' })), bundle: { ...list.bundle, prompt: '' } };
}

describe('practice catalogue', () => {
  it('accepts the catalogue as the manager answers it, empty prompts included', () => {
    const valid = validateCatalog(catalog());
    expect(valid?.projects).toHaveLength(20);
    expect(valid?.bundle.path).toBe('downloads/all-projects.md');
  });

  it.each<[string, (c: any) => void]>([
    ['19 projects', (c) => c.projects.pop()],
    ['a fifth entry numbered "5"', (c) => (c.projects[4].number = '5')],
    ['a fifth entry at downloads/project-5.md', (c) => (c.projects[4].path = 'downloads/project-5.md')],
    ['a bundle at downloads/bundle.md', (c) => (c.bundle.path = 'downloads/bundle.md')],
    ['a file name with ":"', (c) => (c.projects[0].filename = '01: 生成文案.md')],
    ['a file name not ending in .md', (c) => (c.bundle.filename = '集中安装包.txt')],
    ['a blank title', (c) => (c.projects[3].title = '  ')],
    ['a prompt that is not a text', (c) => (c.bundle.prompt = null)],
    ['projects swapped', (c) => c.projects.reverse()],
    ['no bundle', (c) => delete c.bundle],
  ])('refuses %s', (_name, spoil) => {
    const c = catalog();
    spoil(c);
    expect(validateCatalog(c)).toBeNull();
  });

  it.each([
    ['downloads/project-01.md', 'project-01'],
    ['downloads/project-20.md', 'project-20'],
    ['downloads/all-projects.md', 'all-projects'],
    ['downloads/project-21.md', null],
    ['downloads/project-00.md', null],
    ['downloads/../project-01.md', null],
  ])('installer id of %s is %s', (path, id) => {
    expect(installerId(path)).toBe(id);
  });
});

describe('tutorial content', () => {
  const content = loadContent();

  it('covers exactly the practice list: the same 20 numbers and titles, in order', () => {
    const tutorials = content.CODEX_TUTORIALS;
    expect(tutorials.map((t: any) => [t.number, t.title])).toEqual(list.projects.map((p: any) => [p.number, p.title]));
    expect(tutorials.map((t: any) => t.id)).toEqual(list.projects.map((p: any) => `practice-${p.number}`));
    expect(content.CODEX_LESSON_ARTWORK.ids).toEqual(tutorials.map((t: any) => t.id));
  });

  it('every tutorial is complete: steps with prompts, checks, notes for each step, one visual guide entry per step', () => {
    for (const t of content.CODEX_TUTORIALS) {
      expect(t.steps.length, t.title).toBeGreaterThanOrEqual(3);
      for (const s of t.steps) expect(s.title && s.body && s.prompt, `${t.title}: ${s.title}`).toBeTruthy();
      expect(Object.keys(s0(t)).sort()).toEqual(['body', 'prompt', 'title']);
      expect(t.checks.length && t.followups.length && t.troubleshooting.length && t.materials.length && t.prerequisites.length).toBeTruthy();
      expect(t).toMatchObject({ category: 'practice', tags: [t.nav, t.title] });
      expect(Object.keys(t.notes.steps)).toEqual(t.steps.map((_: unknown, i: number) => String(i + 1)));
      expect(t.start.label).toContain(t.title);
      const guide = content.CODEX_VISUAL_GUIDE[t.id];
      expect(guide.map((g: any) => g.label)).toEqual(t.steps.map((s: any) => s.title));
      for (const g of guide) {
        expect(['read', 'plan', 'build', 'run', 'check', 'edit', 'learn']).toContain(g.scene);
        if ('execution' in g) expect(['program', 'browser', 'extension', 'service', 'desktop', 'connected']).toContain(g.execution);
      }
    }
    function s0(t: any) {
      return t.steps[0];
    }
  });

  it('draws one 920 x 570 illustration per tutorial, titled after it, and refuses an unknown id', () => {
    for (const t of content.CODEX_TUTORIALS) {
      const svg: string = content.CODEX_LESSON_ARTWORK.render(t.id);
      expect(svg).toMatch(/^<svg [^>]*width="920" height="570"/);
      expect(svg).toContain(`aria-label="${t.title}，原创界面示意"`);
      expect(svg).toContain(`<title>${t.title} · 原创界面示意</title>`);
    }
    expect(() => content.CODEX_LESSON_ARTWORK.render('practice-21')).toThrow('Unknown project artwork: practice-21');
  });

  it('escapes what it interpolates into the lesson figures', () => {
    const t = { ...content.CODEX_TUTORIALS[0], outcome: '<b>"&\'</b>' };
    expect(content.CODEX_LESSON_VISUALS.cover(t)).toContain('&lt;b&gt;&quot;&amp;&#39;&lt;/b&gt;');
    expect(content.CODEX_LESSON_VISUALS.step(t, 0)).toContain('第 1 步');
  });

  it('has the nine daily topics in order, three examples each, prompts with 【】 placeholders', () => {
    const topics = content.CODEX_DAILY_QUESTIONS;
    expect(topics.map((q: any) => q.id)).toEqual(['legal', 'life', 'automation', 'online', 'study', 'programming', 'analysis', 'ideas', 'personal']);
    for (const q of topics) {
      expect(q.title && q.summary && q.prepare).toBeTruthy();
      expect(q.examples).toHaveLength(3);
      for (const ex of q.examples) expect(ex.prompt).toMatch(/【[^】]+】/);
    }
  });

  it('search matches number, title, description and tags, ignoring case', () => {
    const projects = validateCatalog(catalog())!.projects;
    const titles = (q: string) => searchProjects(projects, content.CODEX_TUTORIALS, q).map((p) => p.title);
    expect(titles('excel')).toEqual(['处理 Excel']);
    expect(titles(' 飞书 ')).toEqual(['操作飞书']);
    expect(titles('视频')).toEqual(['处理音视频', '带货短视频', '长视频与字幕', '可修改的视频']);
    expect(titles('07')).toEqual(['长视频与字幕']);
    expect(titles('没有这个')).toEqual([]);
    expect(titles('')).toHaveLength(20);
  });

  it('packs the materials into a stored ZIP that unzip -t reads back', async () => {
    const files = [
      { name: '资料/产品说明.md', content: '产品：便携手冲咖啡壶\n价格：159 元' },
      { name: 'README.txt', content: 'plain ascii' },
      { name: '空文件.md', content: '' },
    ];
    const blob: Blob = content.CODEX_MATERIAL_PACK(files);
    expect(blob.type).toBe('application/zip');
    const bytes = Buffer.from(await blob.arrayBuffer());
    expect(bytes.readUInt16LE(6)).toBe(0x0800);
    expect(bytes.readUInt16LE(8)).toBe(0);
    expect(bytes.readUInt16LE(12)).toBe(33);
    const dir = mkdtempSync(join(tmpdir(), 'material-pack-'));
    const zip = join(dir, 'pack.zip');
    writeFileSync(zip, bytes);
    const env = { ...process.env, LC_ALL: 'C.UTF-8' };
    const tested = execFileSync('unzip', ['-t', zip], { encoding: 'utf8', env });
    expect(tested).toContain('No errors detected');
    // (Debian's unzip shows names from a ZIP "made by" MS-DOS in the DOS code page; the bytes are UTF-8.)
    expect(bytes.subarray(30, 30 + bytes.readUInt16LE(26)).toString('utf8')).toBe(files[0].name);
    expect(execFileSync('unzip', ['-p', zip, 'README.txt'], { encoding: 'utf8', env })).toBe('plain ascii');
    expect(tested.match(/OK/g)).toHaveLength(3);
  });
});
