// The skill guide's actions: save a practice package, copy its install prompt or an example
// question. One download and one prompt copy run at a time; their answers apply while the guide is
// shown, and a new read of the guide drops them with the page.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useLatest } from '../app/hooks/useLatest';
import { errorText } from '../lib/errors';
import { type PracticeEntry, installerId } from '../lib/practice';
import { isObject } from '../lib/types';
import { type PracticeShell, practiceClient } from './usePracticeGuide';

const NOTICE_MS = 3_500;
// The span of the guide's page in its request slots: every action's answer applies within it.
const PAGE = 'page';

async function writeClipboard(value: string): Promise<void> {
  if (!navigator.clipboard) throw new Error('no clipboard');
  await navigator.clipboard.writeText(value);
}

const focused = (): HTMLElement | null => (document.activeElement instanceof HTMLElement ? document.activeElement : null);

export function usePracticeActions(accountID: string, desktop: boolean, shell: PracticeShell) {
  const slots = useLatest();
  /** The entry whose package is being saved, and the one whose prompt is being read. */
  const [download, setDownload] = useState<string | null>(null);
  const [copying, setCopying] = useState<string | null>(null);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  /** Text the clipboard refused, offered in the manual-copy dialog. */
  const [manualCopy, setManualCopy] = useState('');
  // Guards against a second click before the disabled button is drawn.
  const downloadRunning = useRef(false);
  const copyRunning = useRef(false);
  /** The control that asked for the text the manual-copy dialog shows; focus goes back there. */
  const copyOrigin = useRef<HTMLElement | null>(null);

  const clearError = useCallback(() => setError(''), []);
  const closeManualCopy = useCallback(() => setManualCopy(''), []);

  // The notice clears itself.
  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(''), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);

  const runDownload = async (entry: PracticeEntry) => {
    if (downloadRunning.current) return;
    downloadRunning.current = true;
    const page = slots.join(PAGE);
    setDownload(entry.path);
    setError('');
    setNotice('');
    try {
      await shell.session.prepareAccess();
      if (!page.isCurrent()) return;
      const id = installerId(entry.path);
      if (!id) throw new Error('安装包地址无效，请重新选择项目。');
      const answer = await practiceClient(accountID, desktop, shell).savePracticeInstaller(id, accountID);
      if (!page.isCurrent()) return;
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
      if (page.isCurrent()) setError(errorText(failure, '安装包下载未完成，请点击下载按钮重试。'));
    } finally {
      if (page.isCurrent()) {
        downloadRunning.current = false;
        setDownload(null);
      }
    }
  };

  const runCopy = async (entry: PracticeEntry) => {
    if (copyRunning.current) return;
    copyOrigin.current = focused();
    copyRunning.current = true;
    const page = slots.join(PAGE);
    setCopying(entry.path);
    setError('');
    setNotice('');
    try {
      let prompt: string;
      try {
        await shell.session.prepareAccess();
        if (!page.isCurrent()) return;
        const id = installerId(entry.path);
        if (!id) throw new Error('安装包地址无效，请重新选择项目。');
        const answer = await practiceClient(accountID, desktop, shell).practicePrompt(id, accountID);
        if (!page.isCurrent()) return;
        if (typeof answer !== 'string' || !answer.trim()) throw new Error('安装话术暂时无法加载，请重试。');
        prompt = answer;
      } catch (failure) {
        if (page.isCurrent()) setError(errorText(failure, '安装话术暂时无法加载，请重试。'));
        return;
      }
      try {
        await writeClipboard(prompt);
        if (page.isCurrent()) setNotice('已复制，把安装包和话术一起发给 Codex。');
      } catch {
        if (page.isCurrent()) setManualCopy(prompt);
      }
    } finally {
      if (page.isCurrent()) {
        copyRunning.current = false;
        setCopying(null);
      }
    }
  };

  const copyExample = async (prompt: string) => {
    copyOrigin.current = focused();
    const page = slots.join(PAGE);
    try {
      await writeClipboard(prompt);
      if (page.isCurrent()) setNotice('已复制，回到 Codex 粘贴发送。');
    } catch {
      if (page.isCurrent()) setManualCopy(prompt);
    }
  };

  return {
    download,
    copying,
    error,
    clearError,
    notice,
    manualCopy,
    copyOrigin,
    closeManualCopy,
    runDownload,
    runCopy,
    copyExample,
  };
}
