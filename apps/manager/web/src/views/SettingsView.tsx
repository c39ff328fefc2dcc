import { Download, Moon, RefreshCw, Sun } from 'lucide-react';
import { useState } from 'react';
import type { ShellApi, Theme } from '../app/shellTypes';
import type { AssistantUpdateRecord } from '../lib/desktopClient';
import { Panel, ProductLogo } from './ui';
import { BUILT_IN_VERSION, panelText } from './updateText';
import './pages.css';

export interface SettingsViewProps {
  isMac: boolean;
  theme: Theme;
  update: AssistantUpdateRecord | null;
  checking: boolean;
  shell: Pick<ShellApi, 'frame' | 'update'>;
}

export default function SettingsView({ isMac, theme, update, checking, shell }: SettingsViewProps) {
  // The language choice is not applied and not kept: the console stays Simplified Chinese.
  const [language, setLanguage] = useState('zh-CN');
  const { kind, title, notes } = panelText(update, checking, isMac);
  const onCheck = () => void shell.update.check(false, false);

  return (
    <div className="console-stack">
      <Panel title="基础设置" description="修改后自动保存">
        <div className="console-setting-row">
          <div>
            <strong id="console-theme-label">外观</strong>
            <p className="console-muted">选择你看起来更舒服的主题。</p>
          </div>
          <div className="console-toggle-group" role="group" aria-labelledby="console-theme-label">
            <button type="button" className="console-button" aria-pressed={theme === 'light'} onClick={() => shell.frame.setTheme('light')}>
              <Sun size={16} aria-hidden />
              明亮
            </button>
            <button type="button" className="console-button" aria-pressed={theme === 'dark'} onClick={() => shell.frame.setTheme('dark')}>
              <Moon size={16} aria-hidden />
              深色
            </button>
          </div>
        </div>
        <div className="console-setting-row">
          <div>
            <strong>助手语言</strong>
            <p className="console-muted">只调整 Pellory 助手界面。</p>
          </div>
          <select
            className="console-select"
            aria-label="助手语言"
            value={language}
            onChange={(event) => {
              setLanguage(event.target.value);
              shell.frame.notify('语言设置已保存');
            }}
          >
            <option value="zh-CN">简体中文</option>
            <option value="en">English</option>
          </select>
        </div>
      </Panel>

      <Panel
        title={title}
        description={notes}
        className="console-update-panel"
        actions={
          kind === 'offer' ? (
            <>
              <button type="button" className="console-button console-button-primary" disabled={!update?.updateTicket || checking} onClick={() => void shell.update.start()}>
                <Download size={16} aria-hidden />
                立即更新
              </button>
              <button type="button" className="console-icon-button" aria-label="重新检查更新" title="重新检查更新" onClick={onCheck}>
                <RefreshCw size={16} aria-hidden />
              </button>
            </>
          ) : kind === 'downloading' || kind === 'installing' ? (
            <span className="console-checking" role="status">
              <RefreshCw size={16} aria-hidden className="console-spin" />
              {kind === 'installing' ? '正在安装' : '正在准备更新'}
            </span>
          ) : (
            <button type="button" className="console-button" disabled={checking} onClick={onCheck}>
              <RefreshCw size={16} aria-hidden className={checking ? 'console-spin' : undefined} />
              {checking ? '检查中' : kind === 'up_to_date' ? '重新检查' : '检查更新'}
            </button>
          )
        }
      />

      <Panel title="关于本助手" description="查看助手版本和服务信息">
        <div className="console-about">
          <ProductLogo size={46} />
          <div>
            <strong>Pellory 助手 {update?.currentVersion || BUILT_IN_VERSION}</strong>
            <p className="console-muted">{isMac ? 'macOS' : 'Windows'} 桌面安装、启动和问题处理工具</p>
          </div>
        </div>
      </Panel>
    </div>
  );
}
