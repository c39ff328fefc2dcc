// The skill guide's data: the practice catalogue as the manager answers it (validated here), the
// installer id of an entry, the project search, and the loader of the tutorial content scripts.
import { isObject } from './types';

export interface PracticeEntry {
  number?: string;
  title: string;
  description: string;
  filename: string;
  path: string;
  prompt: string;
}

export interface PracticeCatalog {
  projects: PracticeEntry[];
  bundle: PracticeEntry;
}

export const CATALOG_INVALID = '安装包信息不完整，请重试。';
const PATH_SHAPE = /^downloads\/(?:project-\d{2}|all-projects)\.md$/;
const INSTALLER_ID = /^downloads\/(project-(?:0[1-9]|1\d|20)|all-projects)\.md$/;
const BAD_NAME = /[\\/:*?"<>|]/;

function entry(value: unknown): PracticeEntry | null {
  if (!isObject(value)) return null;
  const { title, description, filename, path, prompt } = value;
  const filled = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '';
  if (!filled(title) || !filled(description) || !filled(filename) || !filled(path) || typeof prompt !== 'string') return null;
  if (!PATH_SHAPE.test(path) || !filename.endsWith('.md') || BAD_NAME.test(filename)) return null;
  return { title, description, filename, path, prompt, ...(typeof value.number === 'string' ? { number: value.number } : {}) };
}

/** The catalogue as answered, or null when it is not exactly 20 numbered projects and the bundle. */
export function validateCatalog(answer: unknown): PracticeCatalog | null {
  if (!isObject(answer) || !Array.isArray(answer.projects) || answer.projects.length !== 20) return null;
  const projects: PracticeEntry[] = [];
  for (const [i, raw] of answer.projects.entries()) {
    const e = entry(raw);
    const number = String(i + 1).padStart(2, '0');
    if (!e || e.number !== number || e.path !== `downloads/project-${number}.md`) return null;
    projects.push(e);
  }
  const bundle = entry(answer.bundle);
  if (!bundle || bundle.path !== 'downloads/all-projects.md') return null;
  return { projects, bundle };
}

export function installerId(path: string): string | null {
  return INSTALLER_ID.exec(path)?.[1] ?? null;
}

export interface TutorialRecord {
  number: string;
  title: string;
  tags: string[];
}

export function searchProjects(projects: PracticeEntry[], tutorials: TutorialRecord[], query: string): PracticeEntry[] {
  const q = query.trim().toLowerCase();
  if (!q) return projects;
  return projects.filter((p) => {
    const tags = tutorials.find((t) => t.number === p.number)?.tags ?? [];
    return [p.number ?? '', p.title, p.description, ...tags].join(' ').toLowerCase().includes(q);
  });
}

// ---- tutorial content ----

export interface DailyExample {
  question: string;
  prompt: string;
}

export interface DailyTopic {
  id: string;
  title: string;
  summary: string;
  prepare: string;
  note: string;
  examples: DailyExample[];
}

export interface TutorialContent {
  projects: TutorialRecord[];
  questions: DailyTopic[];
  artwork: unknown;
  visuals: unknown;
  materialPack: unknown;
}

export const CONTENT_FILES = [
  'content/practice-projects.js',
  'content/project-notes.js',
  'assets/practice-artwork.js',
  'assets/lesson-visuals.js',
  'assets/material-pack.js',
  'assets/daily-questions.js',
];

const loads = new Map<string, Promise<void>>();

/** Each script once per page life; a failed one is removed and forgotten, so a later load tries again. */
function loadScript(file: string): Promise<void> {
  const held = loads.get(file);
  if (held) return held;
  const pending = new Promise<void>((resolve, reject) => {
    const script = document.createElement('script');
    script.src = `/tutorial-center/${file}`;
    script.async = false;
    script.onload = () => resolve();
    script.onerror = () => {
      script.remove();
      loads.delete(file);
      reject(new Error('教程内容暂时无法加载，请重试。'));
    };
    document.head.appendChild(script);
  });
  loads.set(file, pending);
  return pending;
}

export async function loadTutorialContent(): Promise<TutorialContent> {
  // In order: each script reads the globals of the ones before it.
  for (const file of CONTENT_FILES) await loadScript(file);
  const g = window as unknown as Record<string, unknown>;
  const projects = g.CODEX_TUTORIALS;
  if (!Array.isArray(projects) || projects.length === 0 || !g.CODEX_DAILY_QUESTIONS || !g.CODEX_LESSON_ARTWORK || !g.CODEX_LESSON_VISUALS || !g.CODEX_MATERIAL_PACK) {
    throw new Error('教程内容不完整，请刷新页面后重试。');
  }
  return {
    projects: projects as TutorialRecord[],
    questions: g.CODEX_DAILY_QUESTIONS as DailyTopic[],
    artwork: g.CODEX_LESSON_ARTWORK,
    visuals: g.CODEX_LESSON_VISUALS,
    materialPack: g.CODEX_MATERIAL_PACK,
  };
}
