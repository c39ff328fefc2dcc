import { useState } from 'react';
import { CircleAlert, CircleCheck, LoaderCircle, MessageSquareText, PackageCheck, RefreshCw, Send, TriangleAlert, Wrench } from 'lucide-react';
import type { ShellApi } from '../app/shellTypes';
import type { OverviewSummary, RecentError } from '../lib/desktopClient';
import { Badge, EmptyState, Panel, type Tone } from './ui';

export function problemCount(o: OverviewSummary | null): number {
  if (!o) return 0;
  return (
    (o.codexInstalled ? 0 : 1) +
    (o.launchEntrypointReady ? 0 : 1) +
    (o.managementEntrypointReady ? 0 : 1) +
    (o.latestLaunchStatus === 'failed' || o.latestLaunchStatus === 'crashed' ? 1 : 0)
  );
}

export interface SupportViewProps {
  desktop: boolean;
  overview: OverviewSummary | null;
  errors: RecentError[];
  shell: Pick<ShellApi, 'codex' | 'support'>;
}

export default function SupportView({ desktop, overview: o, errors, shell }: SupportViewProps) {
  const [checking, setChecking] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [upload, setUpload] = useState<{ tone: Tone; message: string } | null>(null);
  const runtime = desktop;
  const count = problemCount(o);
  const repairOffered = !!o?.codexInstalled && (!o.launchEntrypointReady || !o.managementEntrypointReady);

  const check = async () => {
    setChecking(true);
    try {
      await shell.codex.refreshSnapshot(true);
    } finally {
      setChecking(false);
    }
  };

  const send = async () => {
    setUpload(null);
    setUploading(true);
    try {
      const answer = await shell.support.sendDiagnostics();
      const success = answer.status === 'ok' && answer.uploadedEvents > 0 && answer.pendingEvents === 0;
      const message = answer.message || (success ? '错误日志上传成功。' : '错误日志上传未完成，请稍后重试。');
      setUpload({ tone: success ? 'success' : answer.status === 'ok' ? 'warning' : 'danger', message });
    } catch {
      setUpload({ tone: 'danger', message: '错误日志上传失败，请稍后重试。' });
    } finally {
      setUploading(false);
    }
  };

  let body;
  if (!runtime) {
    body = (
      <div className="console-notice console-tone-warning">
        <TriangleAlert size={18} aria-hidden className="console-notice-icon" />
        <div className="console-notice-body">
          <strong>请打开 Pellory 助手桌面版</strong>
          <span>浏览器预览不能读取本机状态。</span>
        </div>
      </div>
    );
  } else if (checking) {
    body = (
      <p className="console-checking" role="status">
        <LoaderCircle size={16} aria-hidden className="console-spin" />
        正在检查，请稍候…
      </p>
    );
  } else {
    body = (
      <>
        {count > 0 ? (
          <div className="console-notice console-tone-warning">
            <CircleAlert size={18} aria-hidden className="console-notice-icon" />
            <div className="console-notice-body">
              <strong>找到 {count} 个需要处理的问题</strong>
              <span>按下方结果处理后可以重新检查。</span>
            </div>
            <Badge tone="warning">需要处理</Badge>
          </div>
        ) : (
          <div className="console-notice console-tone-success">
            <CircleCheck size={18} aria-hidden className="console-notice-icon" />
            <div className="console-notice-body">
              <strong>当前检查正常</strong>
              <span>Codex 应用和助手入口均已准备。</span>
            </div>
            <Badge tone="success">正常</Badge>
          </div>
        )}
        <ul className="console-check-list">
          <li className="console-check-row">
            <PackageCheck size={18} aria-hidden />
            <span className="console-check-title">Codex 应用</span>
            <span className="console-check-value">{o?.codexInstalled ? `已检测到${o.codexVersion ? ` ${o.codexVersion}` : ''}` : '未检测到已安装应用'}</span>
            <Badge tone={o?.codexInstalled ? 'success' : 'warning'}>{o?.codexInstalled ? '正常' : '待处理'}</Badge>
          </li>
          <li className="console-check-row">
            <Wrench size={18} aria-hidden />
            <span className="console-check-title">启动入口</span>
            <span className="console-check-value">{repairOffered ? '入口不完整，可以重新创建' : '启动入口检查已完成'}</span>
            {repairOffered ? (
              <button type="button" className="console-button" onClick={() => void shell.codex.repair()}>
                立即修复
              </button>
            ) : (
              <Badge tone="success">正常</Badge>
            )}
          </li>
        </ul>
      </>
    );
  }

  return (
    <div className="console-stack">
      <Panel
        title="一键检查"
        description="检查 Codex 应用、启动入口和最近错误"
        actions={
          <>
            <button type="button" className="console-button" onClick={shell.support.openContact}>
              <MessageSquareText size={14} aria-hidden />
              联系客服
            </button>
            <button type="button" className="console-button console-button-primary" disabled={!runtime || checking} onClick={() => void check()}>
              <RefreshCw size={14} aria-hidden className={checking ? 'console-spin' : undefined} />
              {checking ? '正在检查' : '重新检查'}
            </button>
          </>
        }
      >
        {body}
      </Panel>
      <Panel
        title="最近错误"
        description="上传错误日志，便于技术人员排查问题"
        actions={
          <button type="button" className="console-button console-button-primary" disabled={!runtime || uploading || errors.length === 0} onClick={() => void send()}>
            <Send size={14} aria-hidden />
            {uploading ? '正在上传' : '上传错误日志'}
          </button>
        }
      >
        {errors.length === 0 ? (
          <EmptyState>最近没有错误记录</EmptyState>
        ) : (
          <ul className="console-error-list">
            {errors.map((row) => (
              <li key={`${row.timestampMs}-${row.summary}`} title={row.detail}>
                <span className="console-mono console-error-time">{row.time}</span>
                <span className="console-error-summary">{row.summary}</span>
                {row.detail ? <span className="console-error-detail">{row.detail}</span> : null}
              </li>
            ))}
          </ul>
        )}
        {upload ? (
          <div className={`console-notice console-tone-${upload.tone}`} role="status">
            <div className="console-notice-body">
              <span>{upload.message}</span>
            </div>
          </div>
        ) : null}
      </Panel>
    </div>
  );
}
