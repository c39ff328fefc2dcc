import { useRef } from 'react';
import { Clock3, Copy, LoaderCircle, Phone, UserRound, X } from 'lucide-react';
import type { ShellApi } from '../app/shellTypes';
import type { SupportCard } from '../lib/supportCard';
import { Dialog } from './Dialog';

export interface ContactCardProps {
  card: SupportCard;
  /** The card document is being read again. */
  loading: boolean;
  shell: Pick<ShellApi, 'frame' | 'support'>;
}

export default function ContactCard({ card, loading, shell }: ContactCardProps) {
  const onClose = shell.support.closeContact;
  const closeRef = useRef<HTMLButtonElement>(null);

  const copy = async (value: string) => {
    try {
      if (!navigator.clipboard) throw new Error('no clipboard');
      await navigator.clipboard.writeText(value);
      shell.frame.notify('复制成功');
    } catch {
      shell.frame.notify('复制失败，请手动复制');
    }
  };

  return (
    <Dialog labelledBy="console-contact-title" className="console-contact" onDismiss={onClose} initialFocus={closeRef}>
        <button ref={closeRef} type="button" className="console-dialog-close" aria-label="关闭联系客服" onClick={onClose}>
          <X size={16} aria-hidden />
        </button>
        <div className="console-eyebrow">Pellory客服</div>
        <h2 id="console-contact-title">联系客服</h2>
        <p className="console-muted">{card.description}</p>
        <figure className="console-qr">
          <img src={card.qr_code_url || './support-contact.svg'} alt="客服微信二维码" width={148} height={148} />
          <figcaption>扫码添加客服</figcaption>
        </figure>
        {loading ? (
          <p className="console-checking" role="status">
            <LoaderCircle size={14} aria-hidden className="console-spin" />
            正在更新客服信息
          </p>
        ) : null}
        <div className="console-contact-profile">
          {card.avatar_url ? <img src={card.avatar_url} alt="" width={40} height={40} className="console-avatar-img" /> : <UserRound size={28} aria-hidden />}
          <div>
            <strong>{card.name}</strong>
            <span className="console-contact-status">
              <span className="console-status-dot" aria-hidden />
              {card.status}
            </span>
            {card.working_hours ? (
              <span className="console-contact-hours">
                <Clock3 size={12} aria-hidden />
                {card.working_hours}
              </span>
            ) : null}
          </div>
        </div>
        {card.phone ? (
          <div className="console-contact-row">
            <Phone size={14} aria-hidden />
            <span>手机号</span>
            <span className="console-mono">{card.phone}</span>
            <button type="button" className="console-icon-button" aria-label="复制手机号" onClick={() => void copy(card.phone)}>
              <Copy size={14} aria-hidden />
            </button>
          </div>
        ) : null}
        <div className="console-dialog-actions">
          <button type="button" className="console-button console-button-primary" onClick={onClose}>
            我知道了
          </button>
        </div>
    </Dialog>
  );
}
