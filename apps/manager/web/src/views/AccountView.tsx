import { UserRound } from 'lucide-react';
import type { AccountStatus, ShellApi } from '../app/shellTypes';
import { balanceText, displayName } from '../lib/format';
import type { AssistantAccount } from '../lib/types';
import { Badge, Panel } from './ui';

export interface AccountViewProps {
  account: AssistantAccount | null;
  accountStatus: AccountStatus;
  /** The signed-in e-mail, shown until the account is read. */
  email: string;
  usageTotal: number;
  signingOut: boolean;
  shell: Pick<ShellApi, 'frame' | 'session'>;
}

export default function AccountView({ account, accountStatus, email, usageTotal, signingOut, shell }: AccountViewProps) {
  const status = accountStatus === 'ready' ? '正常使用' : accountStatus === 'unavailable' ? '账户数据暂不可用' : '正在加载账户';
  return (
    <Panel title="当前账号" description="查看当前账号状态，也可以退出后重新登录">
      <div className="console-account-head">
        <span className="console-avatar">
          <UserRound size={22} aria-hidden />
        </span>
        <div className="console-account-id">
          <strong>{displayName(account, accountStatus)}</strong>
          <span className="console-muted">{account?.email ?? email}</span>
        </div>
        <Badge tone="success">已登录</Badge>
      </div>
      <dl className="console-facts">
        <div>
          <dt>账号状态</dt>
          <dd>{status}</dd>
        </div>
        <div>
          <dt>可用模型额度</dt>
          <dd className="console-mono">{balanceText(account, accountStatus)}</dd>
        </div>
        <div>
          <dt>消费记录</dt>
          <dd>{usageTotal} 条</dd>
        </div>
      </dl>
      <div className="console-row-actions">
        <button type="button" className="console-button console-button-primary" onClick={() => shell.frame.navigate('plans')}>
          充值额度
        </button>
        <button type="button" className="console-button console-button-danger" disabled={signingOut} onClick={() => void shell.session.signOut()}>
          退出登录
        </button>
      </div>
    </Panel>
  );
}
