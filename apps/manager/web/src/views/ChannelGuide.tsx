import { X } from 'lucide-react';
import { useRef } from 'react';
import { discountText } from '../lib/channelPolicy';
import type { ServiceChannel } from '../lib/types';
import { Dialog } from './Dialog';
import './pages.css';

/**
 * The one-time explanation of channels: closing it by either button or by Escape marks it seen for
 * the account. A click beside it does not close it, so it is not marked seen unread.
 */
export default function ChannelGuide({ channels, onClose }: { channels: ServiceChannel[]; onClose(): void }) {
  const doneRef = useRef<HTMLButtonElement>(null);
  return (
    <Dialog labelledBy="console-channel-guide-title" initialFocus={doneRef} onDismiss={onClose} dismissOnBackdrop={false}>
      <button type="button" className="console-dialog-close" aria-label="关闭分组说明" onClick={onClose}>
        <X size={16} aria-hidden />
      </button>
      <div className="console-eyebrow">使用说明</div>
      <h2 id="console-channel-guide-title">分组会影响价格和响应优先级</h2>
      <p className="console-muted">
        每次模型请求会按当前分组的倍率计费。倍率越低，同等用量扣费越少；切换分组只影响之后的新请求和启动的 Codex，不影响历史消费。
      </p>
      <ul className="console-guide-rows">
        {channels.map((c) => (
          <li key={c.code}>
            <strong>{c.name}</strong>
            <span className="console-muted">{c.description}</span>
            <span className="console-badge console-tone-info">{discountText(c.priceMultiplier)}</span>
          </li>
        ))}
      </ul>
      <div className="console-dialog-actions">
        <button ref={doneRef} type="button" className="console-button console-button-primary" onClick={onClose}>
          知道了
        </button>
      </div>
    </Dialog>
  );
}
