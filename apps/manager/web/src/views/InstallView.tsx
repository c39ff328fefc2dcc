import { useState } from 'react';
import { useLatest } from '../app/hooks/useLatest';
import { CircleAlert, CircleCheck, Clock3, Download, ExternalLink, Play, RefreshCw, Wrench, X } from 'lucide-react';
import { type CapabilityStatus, isPreparingStage, isProblemStage, type ShellApi } from '../app/shellTypes';
import { CODEX_PRODUCT_PAGE } from '../lib/config';
import type { OverviewSummary } from '../lib/desktopClient';
import { errorText } from '../lib/errors';
import { sizeText } from '../lib/format';
import { Badge, Panel } from './ui';

function stageText(stage: string, mac: boolean, version: string | null, downloaded: number, total: number): [string, string] {
  switch (stage) {
    case 'checking':
      return ['正在检查 Codex', '正在读取本机安装状态。'];
    case 'not_installed':
      return ['Codex 尚未安装', mac ? '按官方指引安装到应用程序文件夹，或选择已有应用后重新检查。' : '点击下方按钮开始下载并安装。'];
    case 'fetching_manifest':
      return ['正在准备安装', '正在读取可安装版本。'];
    case 'downloading':
      return ['正在下载 Codex', total ? `已下载 ${sizeText(downloaded)} / ${sizeText(total)}` : '正在连接下载服务。'];
    case 'verifying':
      return ['正在检查安装包', '正在确认下载文件完整可用。'];
    case 'installing':
      return ['正在安装 Codex', 'Windows 正在写入应用，请勿关闭助手。'];
    case 'rechecking':
      return ['正在完成最后检查', '正在确认 Codex 和启动入口均可用。'];
    case 'repairing_entrypoints':
      return ['正在修复启动入口', '正在重新创建并检查本地入口。'];
    case 'ready':
      return ['Codex 已准备好', version ? `已安装版本 ${version}` : '安装和启动入口检查均已通过。'];
    case 'failed_manifest':
      return ['无法读取安装信息', '安装信息暂不可用，请稍后重试。'];
    case 'blocked_compatibility':
      return mac ? ['当前 macOS 无法使用此应用', '请按官方指引选择适合当前系统的 Codex。'] : ['当前 Windows 无法安装', '请先升级 Windows 后再尝试。'];
    case 'failed_download':
      return ['Codex 下载失败', '已下载的可用数据会保留，可以直接重试。'];
    case 'blocked_verification':
      return ['安装文件检查失败', '已停止安装，请联系技术人员处理。'];
    case 'failed_install':
      return mac
        ? ['Codex 检查未完成', '请重新检查或选择有效的 Codex 应用，最近错误可在帮助页面查看。']
        : ['Codex 安装失败', '可以重新尝试，最近错误已记录到帮助页面。'];
    case 'failed_entrypoints':
      return ['Codex 启动入口需要修复', mac ? '请重新选择 Codex 应用后检查。' : '应用已安装，可直接重新创建启动入口。'];
    default:
      return ['正在检查 Codex', '正在读取本机安装状态。'];
  }
}

function CheckRow({ ok, title, value }: { ok: boolean; title: string; value: string }) {
  return (
    <li className="console-check-row">
      {ok ? <CircleCheck size={18} aria-hidden className="console-ok" /> : <Clock3 size={18} aria-hidden className="console-pending" />}
      <span className="console-check-title">{title}</span>
      <span className="console-check-value">{value}</span>
      <Badge tone={ok ? 'success' : 'warning'}>{ok ? '正常' : '待处理'}</Badge>
    </li>
  );
}

interface Manifest {
  version: string;
  fileSize: number;
}

export interface InstallViewProps {
  desktop: boolean;
  capability: CapabilityStatus;
  isMac: boolean;
  signedIn: boolean;
  overview: OverviewSummary | null;
  installStage: string;
  installPercent: number;
  downloadedBytes: number;
  totalBytes: number;
  connected: boolean;
  launching: boolean;
  shell: Pick<ShellApi, 'desktopClient' | 'frame' | 'codex' | 'support'>;
}

export default function InstallView(props: InstallViewProps) {
  const { shell, overview: o, installPercent, launching, connected } = props;
  const [opening, setOpening] = useState(false);
  const requests = useLatest();
  const [confirm, setConfirm] = useState<{ manifest: Manifest; resolve(choice: boolean): void } | null>(null);
  const mac = props.isMac;
  const stage = props.installStage;
  const runtime = props.desktop && props.capability !== 'loading' && props.capability !== 'error';
  const busy = stage === 'checking' || isPreparingStage(stage);
  const problem = isProblemStage(stage);
  const [title, text] = runtime
    ? stageText(stage, mac, o?.codexVersion ?? null, props.downloadedBytes, props.totalBytes)
    : ['请在桌面助手中检查', '浏览器预览不能读取这台电脑的 Codex 安装状态。'];
  let badge;
  if (!runtime) badge = <Badge tone="neutral">仅桌面版</Badge>;
  else if (stage === 'ready') badge = <Badge tone="success">已完成</Badge>;
  else if (problem) badge = <Badge tone="danger">需要处理</Badge>;
  else if (busy) badge = <Badge tone="info">{mac ? '正在检查' : `${installPercent}%`}</Badge>;
  else badge = <Badge tone="warning">需要安装</Badge>;
  const StageIcon = stage === 'ready' ? CircleCheck : problem ? CircleAlert : Download;
  const showBar = !mac && ['downloading', 'verifying', 'installing', 'rechecking', 'repairing_entrypoints'].includes(stage);
  const percent = Math.min(100, Math.max(0, installPercent));

  const openGuide = async () => {
    if (!shell.desktopClient) return;
    // The page's own state follows the request while the page is shown; the frame's toast in any case.
    const request = requests.begin('open-guide');
    setOpening(true);
    try {
      const outcome = await shell.desktopClient.openExternalUrl(CODEX_PRODUCT_PAGE);
      if (outcome.status !== 'ok') shell.frame.notify(outcome.message || '无法打开安装说明，请检查默认浏览器后重试');
    } catch {
      shell.frame.notify('无法打开安装说明，请检查默认浏览器后重试');
    } finally {
      if (request.isCurrent()) setOpening(false);
    }
  };

  const startInstall = async () => {
    const client = shell.desktopClient;
    if (!client) {
      shell.frame.notify('请在 Pellory 助手桌面窗口中安装');
      return;
    }
    shell.codex.setInstallProgress('fetching_manifest', true);
    try {
      const outcome = await client.startInstall(
        (manifest) =>
          new Promise<boolean>((resolve) =>
            setConfirm({ manifest: { version: String(manifest.version ?? ''), fileSize: Number(manifest.fileSize ?? 0) }, resolve }),
          ),
      );
      if (outcome.status === 'cancelled') {
        shell.codex.setInstallProgress('not_installed');
        return;
      }
      shell.codex.setInstallProgress(outcome.stage ?? (outcome.status === 'ok' ? 'ready' : 'failed_install'));
      shell.frame.notify(outcome.message);
      if (outcome.status === 'ok') {
        if (props.signedIn) await shell.codex.ensureConnection();
        await shell.codex.refreshSnapshot();
      } else {
        shell.support.rereadRecentErrors();
      }
    } catch (error) {
      shell.codex.setInstallProgress('failed_install');
      const message = errorText(error, '安装没有完成');
      shell.frame.notify(message);
      await client.writeDiagnosticEvent('codex_install.failed', { stage: 'failed_install', error: message, source: 'manager.ui' }).catch(() => undefined);
      shell.support.rereadRecentErrors();
    }
  };

  const answer = (choice: boolean) => {
    confirm?.resolve(choice);
    setConfirm(null);
  };

  return (
    <div className="console-stack">
      <Panel
        title="系统检查"
        description="读取这台电脑的真实安装与入口状态"
        actions={
          <button type="button" className="console-button" disabled={!runtime || busy || launching} onClick={() => void shell.codex.refreshSnapshot(true)}>
            <RefreshCw size={14} aria-hidden />
            重新检查
          </button>
        }
      >
        <ul className="console-check-list">
          <CheckRow ok={!!o?.codexInstalled} title="Codex 应用" value={o?.codexInstalled ? (o.codexVersion ?? '已安装') : '未检测到'} />
          <CheckRow ok={!!o?.launchEntrypointReady} title="Codex 启动入口" value={o?.launchEntrypointReady ? '已准备' : '待处理'} />
          <CheckRow ok={!!o?.managementEntrypointReady} title="助手管理入口" value={o?.managementEntrypointReady ? '已准备' : '待处理'} />
          <CheckRow ok={connected} title="Pellory连接" value={connected ? '已配置' : '安装后自动配置'} />
        </ul>
      </Panel>
      <Panel title="安装进度" description={mac ? '显示当前应用和启动入口的准备状态' : '显示真实下载字节和当前安装阶段'}>
        <div className="console-stage">
          <StageIcon size={22} aria-hidden className={stage === 'ready' ? 'console-ok' : problem ? 'console-bad' : 'console-pending'} />
          <div className="console-stage-text">
            <strong>{title}</strong>
            <span>{text}</span>
          </div>
          {badge}
        </div>
        {showBar ? (
          <div className="console-progress" role="progressbar" aria-label={stage === 'downloading' ? '下载进度' : '安装进度'} aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
            <div style={{ width: `${percent}%` }} />
          </div>
        ) : null}
        <div className="console-row-actions">
          {mac && stage !== 'ready' ? (
            <button type="button" className="console-button console-button-primary" disabled={!runtime || busy || opening} onClick={() => void openGuide()}>
              <ExternalLink size={14} aria-hidden />
              {opening ? '正在打开…' : '查看官方安装说明'}
            </button>
          ) : null}
          {mac ? (
            <button type="button" className="console-button" disabled={!runtime || busy || launching} onClick={() => void shell.codex.choose()}>
              <Download size={14} aria-hidden />
              选择已有 Codex
            </button>
          ) : null}
          {!mac && ['not_installed', 'failed_manifest', 'failed_download', 'failed_install'].includes(stage) ? (
            <button type="button" className="console-button console-button-primary" disabled={!runtime} onClick={() => void startInstall()}>
              {stage === 'not_installed' ? '下载并安装 Codex' : '重新尝试'}
            </button>
          ) : null}
          {!mac && stage === 'failed_entrypoints' ? (
            <button type="button" className="console-button console-button-primary" onClick={() => void shell.codex.repair()}>
              <Wrench size={14} aria-hidden />
              修复启动入口
            </button>
          ) : null}
          {stage === 'ready' ? (
            <button type="button" className="console-button console-button-primary" disabled={launching} onClick={() => void shell.codex.launch()}>
              <Play size={14} aria-hidden />
              {launching ? '正在启动 Codex' : '启动 Codex'}
            </button>
          ) : null}
        </div>
      </Panel>
      {confirm ? (
        <div className="console-backdrop">
          <div className="console-dialog" role="dialog" aria-modal="true" aria-labelledby="console-install-title">
            <button type="button" className="console-dialog-close" aria-label="关闭安装确认" onClick={() => answer(false)}>
              <X size={16} aria-hidden />
            </button>
            <div className="console-eyebrow">安装确认</div>
            <h2 id="console-install-title">确认安装 Codex？</h2>
            <p>{`版本 ${confirm.manifest.version}，安装包大小 ${sizeText(confirm.manifest.fileSize)}。确认后将从Pellory下载并安装。`}</p>
            <div className="console-dialog-actions">
              <button type="button" className="console-button" onClick={() => answer(false)}>
                取消
              </button>
              <button type="button" className="console-button console-button-primary" onClick={() => answer(true)}>
                <Download size={14} aria-hidden />
                确认安装
              </button>
            </div>
          </div>
        </div>
      ) : null}
    </div>
  );
}
