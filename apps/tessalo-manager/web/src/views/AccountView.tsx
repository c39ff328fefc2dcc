import { UserRound } from 'lucide-react';
import type { ShellApi } from '../app/shellTypes';
import { balanceText, displayName } from '../lib/format';
import { Badge, Panel } from './ui';

export default function AccountView({ shell }: { shell: ShellApi }) {
  const status = shell.accountStatus === 'ready' ? '正常使用' : shell.accountStatus === 'unavailable' ? '账户数据暂不可用' : '正在加载账户';
  return (
    <Panel title="当前账号" description="查看当前账号状态，也可以退出后重新登录">
      <div className="demo-account-head">
        <span className="demo-avatar">
          <UserRound size={22} aria-hidden />
        </span>
        <div className="demo-account-id">
          <strong>{displayName(shell.account, shell.accountStatus)}</strong>
          <span className="demo-muted">{shell.account?.email ?? shell.session?.account.email ?? ''}</span>
        </div>
        <Badge tone="success">已登录</Badge>
      </div>
      <dl className="demo-facts">
        <div>
          <dt>账号状态</dt>
          <dd>{status}</dd>
        </div>
        <div>
          <dt>可用模型额度</dt>
          <dd className="demo-mono">{balanceText(shell.account, shell.accountStatus)}</dd>
        </div>
        <div>
          <dt>消费记录</dt>
          <dd>{shell.usage.total} 条</dd>
        </div>
      </dl>
      <div className="demo-row-actions">
        <button type="button" className="demo-button demo-button-primary" onClick={() => shell.onNavigate('plans')}>
          充值额度
        </button>
        <button type="button" className="demo-button demo-button-danger" disabled={shell.signingOut} onClick={() => void shell.signOut()}>
          退出登录
        </button>
      </div>
    </Panel>
  );
}
