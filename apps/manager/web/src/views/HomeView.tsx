import { ChevronRight, CircleCheck, CreditCard, Download, ListFilter, Play, Sparkles, UserRound, WalletCards, Wrench, type LucideIcon } from 'lucide-react';
import { type AccountStatus, isPreparingStage, type ShellApi, type ViewId } from '../app/shellTypes';
import { balanceText, displayName } from '../lib/format';
import type { AssistantAccount } from '../lib/types';
import { Hero, Panel, type Tone } from './ui';

function SummaryCard({ icon: Icon, tone, title, value, detail, onClick }: { icon: LucideIcon; tone: Tone; title: string; value: string; detail: string; onClick(): void }) {
  return (
    <button type="button" className={`console-summary-card console-tone-${tone}`} onClick={onClick}>
      <span className="console-summary-icon">
        <Icon size={18} aria-hidden />
      </span>
      <span className="console-summary-text">
        <span className="console-summary-title">{title}</span>
        <span className="console-summary-value">{value}</span>
        <span className="console-summary-detail">{detail}</span>
      </span>
      <ChevronRight size={16} aria-hidden className="console-chevron" />
    </button>
  );
}

function QuickAction({ icon: Icon, title, text, onClick }: { icon: LucideIcon; title: string; text: string; onClick(): void }) {
  return (
    <button type="button" className="console-quick-action" onClick={onClick}>
      <span className="console-quick-icon">
        <Icon size={18} aria-hidden />
      </span>
      <span className="console-quick-text">
        <span className="console-quick-title">{title}</span>
        <span className="console-quick-line">{text}</span>
      </span>
      <ChevronRight size={16} aria-hidden className="console-chevron" />
    </button>
  );
}

export interface HomeViewProps {
  signedIn: boolean;
  isMac: boolean;
  installStage: string;
  launching: boolean;
  account: AssistantAccount | null;
  accountStatus: AccountStatus;
  usageTotal: number;
  shell: Pick<ShellApi, 'frame' | 'codex' | 'account'>;
}

export function HomeView({ signedIn, isMac, installStage, launching, account, accountStatus, usageTotal, shell }: HomeViewProps) {
  const go = (view: ViewId) => () => shell.frame.navigate(view);
  if (!signedIn) {
    return (
      <Panel title="开始使用" description="首次使用只需要登录账号">
        <Hero
          tone="warning"
          icon={UserRound}
          title="先登录Pellory"
          text="登录后即可查看模型额度、模型、消费记录和技能。"
          action={
            <button type="button" className="console-button console-button-primary" onClick={go('login')}>
              登录Pellory
            </button>
          }
        />
        <ol className="console-steps">
          <li className="console-step console-step-active">
            <span className="console-step-number">1</span>
            <span className="console-step-text">
              <strong>登录Pellory</strong>
              <span>使用邮箱和密码登录</span>
            </span>
          </li>
          <li className="console-step">
            <span className="console-step-number">2</span>
            <span className="console-step-text">
              <strong>安装 Codex</strong>
              <span>{isMac ? '按官方指引安装，或选择已有应用' : '助手会显示完整下载和安装进度'}</span>
            </span>
          </li>
          <li className="console-step">
            <span className="console-step-number">3</span>
            <span className="console-step-text">
              <strong>开始使用</strong>
              <span>点击启动 Codex，直接开始任务</span>
            </span>
          </li>
        </ol>
      </Panel>
    );
  }

  const stage = installStage;
  let hero;
  if (stage === 'ready') {
    hero = (
      <Hero
        tone="success"
        icon={CircleCheck}
        title="Codex 已准备好"
        text={isMac ? '安装和启动入口都已准备完成。' : '安装、桌面图标和启动入口都已准备完成。'}
        action={
          <button type="button" className="console-button console-button-primary" disabled={launching} onClick={() => void shell.codex.launch()}>
            <Play size={16} aria-hidden className={launching ? 'console-spin' : undefined} />
            {launching ? '正在启动 Codex' : '启动 Codex'}
          </button>
        }
      />
    );
  } else if (isPreparingStage(stage)) {
    hero = (
      <Hero
        tone="info"
        icon={Download}
        title="正在准备 Codex"
        text="可以前往安装页面查看实时百分比和剩余时间。"
        action={
          <button type="button" className="console-button console-button-primary" disabled={launching} onClick={go('install')}>
            查看安装进度
          </button>
        }
      />
    );
  } else {
    hero = (
      <Hero
        tone="info"
        icon={Download}
        title="还差一步：安装 Codex"
        text={isMac ? '按官方指引安装，或选择已有 Codex 应用。' : '点击安装后，助手会自动完成下载和安装。'}
        action={
          <button type="button" className="console-button console-button-primary" disabled={launching} onClick={go('install')}>
            <Download size={16} aria-hidden />
            安装 Codex
          </button>
        }
      />
    );
  }
  const accountDetail = accountStatus === 'ready' ? '已登录' : accountStatus === 'unavailable' ? '账户数据暂不可用' : '正在加载账户';
  return (
    <div className="console-stack">
      <Panel title="现在可以做什么" description="助手只给出当前最重要的一步">
        {hero}
        <div className="console-summary-grid">
          <SummaryCard icon={UserRound} tone="success" title="当前账号" value={displayName(account, accountStatus)} detail={accountDetail} onClick={go('account')} />
          <SummaryCard icon={CreditCard} tone="success" title="模型额度" value={balanceText(account, accountStatus)} detail="充值后长期有效" onClick={go('plans')} />
          <SummaryCard icon={WalletCards} tone="info" title="消费记录" value={`${usageTotal} 条`} detail="按模型和 Token 查看" onClick={shell.account.openUsage} />
        </div>
      </Panel>
      <Panel title="快速开始" description="常用功能都可以从这里进入">
        <div className="console-quick-list">
          <QuickAction icon={ListFilter} title="查看支持模型" text="了解模型适合做什么和参考价格" onClick={go('models')} />
          <QuickAction icon={Sparkles} title="skill技能" text="下载安装包，复制话术，在 Codex 中开始" onClick={go('guide')} />
          <QuickAction icon={Wrench} title="安装遇到问题" text="一键检查并给出下一步" onClick={go('support')} />
        </div>
      </Panel>
    </div>
  );
}
