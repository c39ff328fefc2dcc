import { Download, RefreshCw } from 'lucide-react';
import type { AssistantUpdateRecord } from '../lib/desktopClient';
import { Dialog } from './Dialog';
import { dialogText } from './updateText';
import './pages.css';

export interface UpdateDialogProps {
  update: AssistantUpdateRecord;
  checking: boolean;
  onStart(): void;
}

/** The forced update prompt: no close button, no Escape, no backdrop click; it goes when the state does. */
export default function UpdateDialog({ update, checking, onStart }: UpdateDialogProps) {
  const { heading, notes, footer } = dialogText(update);
  return (
    <Dialog labelledBy="console-update-title" className="console-update-dialog">
      <div className="console-eyebrow">Pellory 助手更新</div>
      <h2 id="console-update-title">{heading}</h2>
      <p className="console-muted">{notes}</p>
      <div className="console-dialog-actions">
        {footer === 'start' ? (
          <button type="button" className="console-button console-button-primary" disabled={!update.updateTicket || checking} onClick={onStart}>
            <Download size={16} aria-hidden />
            立即更新
          </button>
        ) : footer === 'none' ? null : (
          <span className="console-checking" role="status">
            <RefreshCw size={16} aria-hidden className="console-spin" />
            {footer === 'spinner-installing' ? '正在安装' : '正在下载更新'}
          </span>
        )}
      </div>
    </Dialog>
  );
}
