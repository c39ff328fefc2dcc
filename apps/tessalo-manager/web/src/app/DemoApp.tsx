import { Suspense, lazy, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { AssistantApiClient } from '../lib/apiClient';
import { ASSISTANT_API_BASE, staticDocumentUrl } from '../lib/config';
import {
  type AssistantUpdateRecord,
  DesktopCommandClient,
  type DiagnosticsUpload,
  type OverviewSummary,
  type RecentError,
  desktopBridge,
  mergeUpdateRecord,
  parseAnswer,
} from '../lib/desktopClient';
import { errorText, isAbortError } from '../lib/errors';
import { REQUEST_STATE_EVENT, type RequestState, RequestStateTracker } from '../lib/requestState';
import { RequestSlots } from '../lib/requestSlots';
import { AssistantSessionManager, SignedInGate } from '../lib/session';
import { BUILT_IN_SUPPORT_CARD, SUPPORT_CARD_PATH, type SupportCard, loadSupportCard } from '../lib/supportCard';
import { SESSION_KEY, browserInstallationId, readStored, rememberLoginEmail, removeStored, writeStored } from '../lib/storage';
import {
  type AssistantAccount,
  type AssistantSession,
  type CreditPlan,
  EMPTY_USAGE_PAGE,
  type ServiceChannel,
  type UsagePage,
  type UsageSummary,
  asObject,
  isAssistantSession,
  isObject,
} from '../lib/types';
import { Frame } from './Frame';
import { HomeView } from '../views/HomeView';
import {
  type AccountStatus,
  type CapabilityStatus,
  type SessionProblem,
  type ShellApi,
  type Theme,
  type ViewId,
  isPreparingStage,
} from './shellTypes';

const LoginView = lazy(() => import('../views/LoginView'));
const AccountView = lazy(() => import('../views/AccountView'));
const UsageView = lazy(() => import('../views/UsageView'));
const ModelsView = lazy(() => import('../views/ModelsView'));
const InstallView = lazy(() => import('../views/InstallView'));
const SupportView = lazy(() => import('../views/SupportView'));
const PendingView = lazy(() => import('../views/PendingView'));
const ContactCard = lazy(() => import('../views/ContactCard'));

const SIGNED_IN_ONLY: ViewId[] = ['channels', 'plans', 'models', 'request', 'usage', 'account'];
const TOAST_MS = 2_400;
const TRIGGER_GAP_MS = 1_500;

function startView(): { view: ViewId; channelsStart: boolean } {
  const page = new URLSearchParams(window.location.search).get('page');
  if (page === 'guide') return { view: 'guide', channelsStart: false };
  if (page === 'channels') return { view: 'channels', channelsStart: true };
  return { view: 'home', channelsStart: false };
}

function readPreviewSession(): AssistantSession | null {
  const raw = readStored('session', SESSION_KEY);
  if (raw === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return null;
  }
  if (isAssistantSession(value)) return value;
  removeStored('session', SESSION_KEY);
  return null;
}

interface Services {
  api: AssistantApiClient;
  tracker: RequestStateTracker;
  slots: RequestSlots;
  manager: AssistantSessionManager;
  gate: SignedInGate;
  desktop: DesktopCommandClient | null;
}

/** Callbacks the long-lived service objects reach the current render through. */
interface Hooks {
  onSessionChange(session: AssistantSession | null): void;
  onExpired(): void;
  persistFailed(message: string, clearing: boolean): void;
  persistDone(): void;
}

function createServices(hooks: { current: Hooks }): Services {
  const bridge = desktopBridge();
  const desktop = bridge ? new DesktopCommandClient(bridge) : null;
  const api = new AssistantApiClient({ baseUrl: ASSISTANT_API_BASE });
  const tracker = new RequestStateTracker();
  const slots = new RequestSlots();
  const manager = new AssistantSessionManager({
    refresh: (refreshToken, account) => api.refresh(refreshToken, account),
    persist: async (session) => {
      const clearing = session === null;
      const failure = clearing ? '清除登录记录失败，请重试' : '保存登录状态失败，请重试';
      if (desktop) {
        let ok = false;
        try {
          const answer = clearing ? await desktop.call('clear_assistant_session') : await desktop.call('save_assistant_session', { session });
          ok = asObject(answer).status === 'ok';
        } catch {
          ok = false;
        }
        if (!ok) {
          hooks.current.persistFailed(failure, clearing);
          throw new Error(failure);
        }
        removeStored('session', SESSION_KEY);
        hooks.current.persistDone();
        return;
      }
      if (session) writeStored('session', SESSION_KEY, JSON.stringify(session));
      else removeStored('session', SESSION_KEY);
    },
    onChange: (session) => {
      const before = api.getRequestScope();
      const scope = api.setRequestScope(session?.account.id ?? '');
      if (scope !== before) tracker.reset(scope);
      if (session) rememberLoginEmail(session.account.email);
      hooks.current.onSessionChange(session);
    },
    onExpired: () => hooks.current.onExpired(),
  });
  api.setAuthenticatedRequest((token, action) => manager.run(token, action));
  const gate = new SignedInGate(manager, (token) => api.account(token));
  tracker.reset(api.getRequestScope());
  if (typeof navigator !== 'undefined' && navigator.onLine === false) tracker.setOffline(true);
  return { api, tracker, slots, manager, gate, desktop };
}

export function DemoApp() {
  const hooksRef = useRef<Hooks>({ onSessionChange: () => {}, onExpired: () => {}, persistFailed: () => {}, persistDone: () => {} });
  const servicesRef = useRef<Services | null>(null);
  if (!servicesRef.current) servicesRef.current = createServices(hooksRef);
  const { api, tracker, slots, manager, gate, desktop } = servicesRef.current;
  const isDesktop = desktop !== null;

  const start = useMemo(startView, []);
  const [view, setView] = useState<ViewId>(start.view);
  const [capability, setCapability] = useState<CapabilityStatus>(isDesktop ? 'loading' : 'browser');
  const [signInReady, setSignInReady] = useState(false);
  const [session, setSession] = useState<AssistantSession | null>(null);
  const [sessionProblem, setSessionProblem] = useState<SessionProblem>(null);
  const [signingOut, setSigningOut] = useState(false);
  const [account, setAccount] = useState<AssistantAccount | null>(null);
  const [accountStatus, setAccountStatus] = useState<AccountStatus>('loading');
  const [plans, setPlans] = useState<CreditPlan[]>([]);
  const [channels, setChannels] = useState<ServiceChannel[]>([]);
  const [usage, setUsage] = useState<UsagePage>(EMPTY_USAGE_PAGE);
  const [usageSummary, setUsageSummary] = useState<UsageSummary | null>(null);
  const [usageError, setUsageError] = useState('');
  const [usageLoading, setUsageLoading] = useState(false);
  const [overview, setOverview] = useState<OverviewSummary | null>(null);
  const [errors, setErrors] = useState<RecentError[]>([]);
  const [installStage, setInstallStage] = useState('checking');
  const [installPercent, setInstallPercent] = useState(0);
  const [downloadedBytes, setDownloadedBytes] = useState(0);
  const [totalBytes, setTotalBytes] = useState(0);
  const [connected, setConnected] = useState(false);
  const [deviceId, setDeviceId] = useState(() => (isDesktop ? '' : browserInstallationId()));
  const [updateRecord, setUpdateRecord] = useState<AssistantUpdateRecord | null>(null);
  const [updateChecking, setUpdateChecking] = useState(false);
  const [theme, setTheme] = useState<Theme>('light');
  const [adminNotice, setAdminNotice] = useState(false);
  const [contactOpen, setContactOpen] = useState(false);
  const [toast, setToast] = useState('');
  const [toastKey, setToastKey] = useState(0);
  const [loginBusy, setLoginBusy] = useState(false);
  const [loginShellError, setLoginShellError] = useState('');
  const [launching, setLaunching] = useState(false);
  const [supportCard, setSupportCard] = useState<SupportCard>(BUILT_IN_SUPPORT_CARD);
  const [supportCardLoading, setSupportCardLoading] = useState(false);
  const [networkRefreshing, setNetworkRefreshing] = useState(false);
  const network = useSyncExternalStore(tracker.subscribe, tracker.getSnapshot);

  // Generations: work notes the value when it starts and applies its answer only while unchanged.
  const accountGen = useRef(0);
  const usageGen = useRef(0);
  const networkGen = useRef(0);
  const signInGen = useRef(0);
  const launchGuard = useRef(false);
  const adminNoticeShown = useRef(false);
  const lastTrigger = useRef(0);
  const heldAccountId = useRef('');
  const stageRef = useRef(installStage);
  stageRef.current = installStage;
  const connectedRef = useRef(connected);
  connectedRef.current = connected;
  const viewRef = useRef(view);
  viewRef.current = view;
  const usageRef = useRef(usage);
  usageRef.current = usage;
  const capabilityRef = useRef(capability);
  capabilityRef.current = capability;
  const workspaceRef = useRef<HTMLElement | null>(null);
  const signingOutRef = useRef(false);

  const onNotify = useCallback((text: string) => {
    setToast(text);
    setToastKey((k) => k + 1);
  }, []);

  // The toast fades out (0.18 s) before its text is cleared, 2.4 s after it was last set.
  const [toastLeaving, setToastLeaving] = useState(false);
  useEffect(() => {
    if (!toast) return;
    setToastLeaving(false);
    const leave = setTimeout(() => setToastLeaving(true), TOAST_MS - 180);
    const clear = setTimeout(() => setToast(''), TOAST_MS);
    return () => {
      clearTimeout(leave);
      clearTimeout(clear);
    };
  }, [toast, toastKey]);

  const resetAccountData = useCallback(() => {
    accountGen.current += 1;
    usageGen.current += 1;
    networkGen.current += 1;
    setNetworkRefreshing(false);
    slots.cancelAll();
    setAccount(null);
    setAccountStatus('loading');
    setPlans([]);
    setChannels([]);
    setUsage(EMPTY_USAGE_PAGE);
    setUsageSummary(null);
    setUsageError('');
    setUsageLoading(false);
    setConnected(false);
  }, [slots]);

  hooksRef.current = {
    onSessionChange: (next) => {
      const nextId = next?.account.id ?? '';
      if (nextId !== heldAccountId.current) {
        heldAccountId.current = nextId;
        usageGen.current += 1;
        setUsageError('');
        setUsageLoading(false);
      }
      if (!next) resetAccountData();
      setSession(next);
    },
    onExpired: () => {
      signInGen.current += 1;
      setLoginBusy(false);
      setLoginShellError('登录状态已失效，请重新登录');
      setView('login');
    },
    persistFailed: (message, clearing) => {
      onNotify(message);
      if (clearing) setSessionProblem('clear');
    },
    persistDone: () => setSessionProblem(null),
  };

  const token = session?.accessToken ?? '';
  const tokenRef = useRef(token);
  tokenRef.current = token;

  // ---- account surfaces ----

  const loadUsagePage = useCallback(
    async (page = 1, strict = false): Promise<void> => {
      const held = manager.current;
      if (!held) return;
      const t = held.accessToken;
      const gen = ++usageGen.current;
      const accountSlot = slots.begin('account');
      const usageSlot = slots.begin('usage');
      const summarySlot = slots.begin('usageSummary');
      setUsageLoading(true);
      setUsageError('');
      const live = () => gen === usageGen.current && manager.isCurrent(t) && tokenRef.current === t;
      const results = await Promise.allSettled([
        api.account(t, accountSlot.signal).then(
          (a) => {
            if (live() && accountSlot.isCurrent()) {
              setAccount(a);
              setAccountStatus('ready');
            }
          },
          (error: unknown) => {
            if (live() && accountSlot.isCurrent()) setAccountStatus('unavailable');
            throw error;
          },
        ),
        api.usage(t, page, 5, usageSlot.signal).then((p) => {
          if (live() && usageSlot.isCurrent()) setUsage(p);
        }),
        api.usageSummary(t, summarySlot.signal).then(
          (s) => {
            if (live() && summarySlot.isCurrent()) setUsageSummary(s);
          },
          (error: unknown) => {
            if (strict) throw error;
          },
        ),
      ]);
      const cancelled = !accountSlot.isCurrent() || !usageSlot.isCurrent() || !summarySlot.isCurrent() || !live();
      if (live()) setUsageLoading(false);
      if (cancelled) return;
      const failure = results.find((r): r is PromiseRejectedResult => r.status === 'rejected');
      if (failure) {
        const message = errorText(failure.reason, '消费记录暂时无法加载，请重试');
        setUsageError(message);
        throw new Error(message);
      }
    },
    [api, manager, slots],
  );

  const loadAccountSurfaces = useCallback(() => {
    const held = manager.current;
    if (!held) return;
    const t = held.accessToken;
    const gen = accountGen.current;
    setAccountStatus('loading');
    let toastShown = false;
    const live = (slot: { isCurrent(): boolean }) => gen === accountGen.current && manager.isCurrent(t) && slot.isCurrent();
    const fail = (slot: { isCurrent(): boolean }, error: unknown) => {
      if (!live(slot) || isAbortError(error)) return false;
      if (!toastShown) {
        toastShown = true;
        onNotify(errorText(error, '账户数据暂时无法加载，请重试'));
      }
      return true;
    };
    const accountSlot = slots.begin('account');
    api.account(t, accountSlot.signal).then(
      (a) => {
        if (!live(accountSlot)) return;
        setAccount(a);
        setAccountStatus('ready');
      },
      (error: unknown) => {
        if (fail(accountSlot, error)) setAccountStatus('unavailable');
      },
    );
    const plansSlot = slots.begin('plans');
    api.plans(t, plansSlot.signal).then(
      (p) => live(plansSlot) && setPlans(p),
      (error: unknown) => fail(plansSlot, error),
    );
    const channelsSlot = slots.begin('channels');
    api.channels(t, channelsSlot.signal).then(
      (c) => live(channelsSlot) && setChannels(c),
      (error: unknown) => fail(channelsSlot, error),
    );
    const usageSlot = slots.begin('usage');
    api.usage(t, 1, 5, usageSlot.signal).then(
      (p) => live(usageSlot) && setUsage(p),
      (error: unknown) => {
        if (fail(usageSlot, error)) setUsageError(errorText(error, '消费记录暂时无法加载，请重试'));
      },
    );
    const summarySlot = slots.begin('usageSummary');
    api.usageSummary(t, summarySlot.signal).then(
      (s) => live(summarySlot) && setUsageSummary(s),
      (error: unknown) => fail(summarySlot, error),
    );
  }, [api, manager, slots, onNotify]);

  // ---- local snapshot and the cloud connection ----

  const refreshLocalSnapshot = useCallback(
    async (showToast = false, force = false): Promise<void> => {
      if (!desktop) return;
      const cap = capabilityRef.current;
      if (cap === 'loading' || cap === 'error') return;
      const gen = accountGen.current;
      let snapshot: { overview: OverviewSummary; errors: RecentError[] };
      try {
        snapshot = await desktop.loadSnapshot();
      } catch (error) {
        setInstallStage('failed_install');
        if (showToast) onNotify(errorText(error, '检查没有完成'));
        return;
      }
      setOverview(snapshot.overview);
      setErrors(snapshot.errors);
      if (snapshot.overview.isElevated === false && !adminNoticeShown.current) {
        adminNoticeShown.current = true;
        setAdminNotice(true);
      }
      try {
        const record = await desktop.checkPellory();
        if (gen !== accountGen.current) return;
        setConnected(record.connected);
        if (record.installationId) setDeviceId(record.installationId);
      } catch {
        if (gen !== accountGen.current) return;
        setConnected(false);
      }
      const o = snapshot.overview;
      setInstallStage((current) => {
        if (!force && isPreparingStage(current)) return current;
        if (current === 'blocked_compatibility' && !o.codexInstalled) return current;
        if (o.codexInstalled) return o.launchEntrypointReady && o.managementEntrypointReady ? 'ready' : 'failed_entrypoints';
        return 'not_installed';
      });
      if (showToast) onNotify(o.message);
    },
    [desktop, onNotify],
  );

  const ensurePelloryConnection = useCallback(async (): Promise<boolean> => {
    if (!desktop) return false;
    const held = manager.current;
    if (!held) {
      onNotify('请先登录Pellory，再配置 Codex。');
      return false;
    }
    if (connectedRef.current) return true;
    const t = held.accessToken;
    try {
      const record = await gate.run(t, (current) => desktop.provisionPellory(current));
      if (!manager.isCurrent(t)) return false;
      if (record.status !== 'ok' || !record.connected) {
        onNotify(record.message || 'Pellory连接配置失败');
        return false;
      }
      setConnected(true);
      if (record.installationId) setDeviceId(record.installationId);
      onNotify('连接已准备，启动 Codex 时应用配置。');
      return true;
    } catch (error) {
      onNotify(errorText(error, 'Pellory连接配置失败'));
      return false;
    }
  }, [desktop, gate, manager, onNotify]);

  // ---- updates ----

  const checkForUpdate = useCallback(
    async (automatic = false, force = false): Promise<AssistantUpdateRecord | null> => {
      if (!desktop) return null;
      setUpdateChecking(true);
      try {
        const record = await desktop.checkAssistantUpdate(automatic, force);
        setUpdateRecord((held) => mergeUpdateRecord(held, record as unknown as Record<string, unknown>));
        return record;
      } catch (error) {
        if (!automatic) onNotify(errorText(error, '检查更新没有完成'));
        return null;
      } finally {
        setUpdateChecking(false);
      }
    },
    [desktop, onNotify],
  );

  // ---- start sequence ----

  const readCapabilities = useCallback(() => {
    if (!desktop) return;
    setCapability('loading');
    desktop.loadCapabilities().then(
      (caps) => setCapability(caps.platform),
      () => setCapability('error'),
    );
  }, [desktop]);

  const readStoredSignIn = useCallback(() => {
    const gen = signInGen.current;
    if (!desktop) {
      manager.replace(readPreviewSession());
      setSignInReady(true);
      return;
    }
    setSignInReady(false);
    desktop.call('load_assistant_session').then(
      (answer) => {
        if (gen !== signInGen.current) return;
        const a = asObject(answer);
        const hasKeys = 'accessToken' in a || 'account' in a;
        const candidate = { accessToken: a.accessToken, refreshToken: a.refreshToken, account: a.account };
        if (!isObject(answer) || a.status !== 'ok' || (hasKeys && !isAssistantSession(candidate))) {
          setSessionProblem('load');
          return;
        }
        manager.replace(hasKeys ? (candidate as AssistantSession) : null);
        removeStored('session', SESSION_KEY);
        setSessionProblem(null);
        setSignInReady(true);
      },
      () => {
        if (gen === signInGen.current) setSessionProblem('load');
      },
    );
  }, [desktop, manager]);

  useEffect(() => {
    readCapabilities();
    readStoredSignIn();
  }, [readCapabilities, readStoredSignIn]);

  // Update checks at start and on focus / online / visible, at most one per 1.5 s.
  useEffect(() => {
    if (!desktop) return;
    lastTrigger.current = Date.now();
    void checkForUpdate(true, true);
    const trigger = () => {
      if (document.visibilityState === 'hidden') return;
      const now = Date.now();
      if (now - lastTrigger.current < TRIGGER_GAP_MS) return;
      lastTrigger.current = now;
      void checkForUpdate(true, true);
    };
    window.addEventListener('focus', trigger);
    window.addEventListener('online', trigger);
    document.addEventListener('visibilitychange', trigger);
    return () => {
      window.removeEventListener('focus', trigger);
      window.removeEventListener('online', trigger);
      document.removeEventListener('visibilitychange', trigger);
    };
  }, [desktop, checkForUpdate]);

  // Bridge events.
  useEffect(() => {
    if (!desktop) return;
    let gone = false;
    const unlisteners: (() => void)[] = [];
    const keep = (p: Promise<() => void>) =>
      p.then(
        (unlisten) => (gone ? unlisten() : unlisteners.push(unlisten)),
        () => undefined,
      );
    keep(
      desktop.listen('assistant-update-progress', (payload) =>
        setUpdateRecord((held) => mergeUpdateRecord(held, asObject(parseAnswer(payload)) as Record<string, unknown>)),
      ),
    );
    keep(
      desktop.listen('codex-install-progress', (payload) => {
        const p = asObject(payload);
        if (typeof p.state === 'string') setInstallStage(p.state);
        if (typeof p.percent === 'number') setInstallPercent(Math.floor(p.percent + 0.5));
        if (typeof p.downloadedBytes === 'number') setDownloadedBytes(p.downloadedBytes);
        if (typeof p.totalBytes === 'number') setTotalBytes(p.totalBytes);
      }),
    );
    return () => {
      gone = true;
      unlisteners.forEach((u) => u());
    };
  }, [desktop]);

  // The local snapshot once the platform is known.
  useEffect(() => {
    if (desktop && capability !== 'loading' && capability !== 'error') void refreshLocalSnapshot(false, false);
  }, [desktop, capability, refreshLocalSnapshot]);

  // Background provisioning of the cloud connection whenever the held session changes.
  useEffect(() => {
    if (!desktop || !session) return;
    const controller = new AbortController();
    const t = session.accessToken;
    gate.run(t, (current) => desktop.provisionPellory(current), controller.signal).then(
      (record) => {
        if (controller.signal.aborted) return;
        if (record.status === 'ok' && record.connected) {
          setConnected(true);
          if (record.installationId) setDeviceId(record.installationId);
        }
      },
      () => undefined,
    );
    return () => controller.abort();
  }, [desktop, gate, session]);

  // Account surfaces when the sign-in is known and each time the session changes.
  useEffect(() => {
    if (signInReady && session) loadAccountSurfaces();
  }, [signInReady, session, loadAccountSurfaces]);

  // Quiet re-reads on focus / online / visible.
  useEffect(() => {
    const channelsAgain = () => {
      const held = manager.current;
      if (!held || !account) return;
      const t = held.accessToken;
      const gen = accountGen.current;
      api.channels(t).then(
        (list) => {
          if (list.length && gen === accountGen.current && manager.isCurrent(t)) setChannels(list);
        },
        () => undefined,
      );
    };
    const usageAgain = () => {
      if (document.visibilityState === 'hidden' || !manager.current) return;
      loadUsagePage(viewRef.current === 'usage' ? usageRef.current.page : 1).catch(() => undefined);
    };
    const onFocus = () => {
      channelsAgain();
      usageAgain();
    };
    const onVisible = () => {
      if (document.visibilityState === 'hidden') return;
      channelsAgain();
      usageAgain();
    };
    window.addEventListener('focus', onFocus);
    window.addEventListener('online', channelsAgain);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('online', channelsAgain);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, [api, manager, account, loadUsagePage]);

  // Feed the request-state tracker; follow the browser's online state.
  useEffect(() => {
    const onState = (event: Event) => tracker.receive((event as CustomEvent<RequestState>).detail);
    const offline = () => tracker.setOffline(true);
    const online = () => {
      tracker.setOffline(false);
      if (manager.current) void refreshNetworkDataRef.current();
    };
    window.addEventListener(REQUEST_STATE_EVENT, onState);
    window.addEventListener('offline', offline);
    window.addEventListener('online', online);
    return () => {
      window.removeEventListener(REQUEST_STATE_EVENT, onState);
      window.removeEventListener('offline', offline);
      window.removeEventListener('online', online);
    };
  }, [tracker, manager]);

  // A signed-out start on the channels page ends on the sign-in page.
  useEffect(() => {
    if (signInReady && !session && view === 'channels') setView('login');
  }, [signInReady, session, view]);

  // ---- network refresh ----

  const refreshNetworkData = useCallback(async () => {
    const held = manager.current;
    if (!held) {
      window.location.reload();
      return;
    }
    const t = held.accessToken;
    const gen = ++networkGen.current;
    setNetworkRefreshing(true);
    const plansSlot = slots.begin('plans');
    const channelsSlot = slots.begin('channels');
    const live = (slot: { isCurrent(): boolean }) => gen === networkGen.current && manager.isCurrent(t) && slot.isCurrent();
    await Promise.allSettled([
      loadUsagePage(viewRef.current === 'usage' ? usageRef.current.page : 1, true),
      api.plans(t, plansSlot.signal).then((p) => live(plansSlot) && setPlans(p)),
      api.channels(t, channelsSlot.signal).then((c) => live(channelsSlot) && setChannels(c)),
    ]);
    if (gen !== networkGen.current) return;
    const snap = tracker.getSnapshot();
    const failingNotice = snap.failures.some((f) => ['/account', '/plans', '/channels', '/usage', '/usage/stats', '/channel-policy'].includes(f.source));
    if (!snap.offline && !failingNotice) onNotify('数据已更新');
    setNetworkRefreshing(false);
  }, [api, manager, slots, tracker, loadUsagePage, onNotify]);
  const refreshNetworkDataRef = useRef(refreshNetworkData);
  refreshNetworkDataRef.current = refreshNetworkData;

  // ---- navigation ----

  const onNavigate = useCallback(
    (next: ViewId) => {
      const signedIn = manager.current !== null;
      const target = !signedIn && SIGNED_IN_ONLY.includes(next) ? 'login' : next;
      if (signedIn && (target === 'home' || target === 'usage')) loadUsagePage(1).catch(() => undefined);
      if (target === 'login') setLoginShellError('');
      setView(target);
      workspaceRef.current?.scrollTo({ top: 0 });
    },
    [manager, loadUsagePage],
  );

  // ---- sign-in and sign-out ----

  const attempt = useCallback(
    async (run: () => Promise<AssistantSession>, after: () => void, fallback: string) => {
      const gen = ++signInGen.current;
      setLoginBusy(true);
      setLoginShellError('');
      try {
        const next = await run();
        if (gen !== signInGen.current) return;
        await manager.adopt(next);
        if (gen !== signInGen.current) return;
        resetAccountData();
        after();
      } catch (error) {
        if (gen === signInGen.current) setLoginShellError(errorText(error, fallback));
      } finally {
        if (gen === signInGen.current) setLoginBusy(false);
      }
    },
    [manager, resetAccountData],
  );

  const signIn = useCallback(
    (email: string, password: string) =>
      attempt(
        () => api.login(email, password),
        () => {
          setView(start.channelsStart ? 'channels' : 'home');
          onNotify('登录成功');
        },
        '登录失败，请稍后重试',
      ),
    [api, attempt, onNotify, start.channelsStart],
  );

  const register = useCallback(
    (email: string, password: string, code: string) =>
      attempt(
        () => api.register(email, password, code),
        () => {
          setView('home');
          onNotify('注册成功，账号已自动登录');
        },
        '注册失败，请稍后重试',
      ),
    [api, attempt, onNotify],
  );

  const signOut = useCallback(async () => {
    if (signingOutRef.current) return;
    signingOutRef.current = true;
    setSigningOut(true);
    signInGen.current += 1;
    setLoginBusy(false);
    const clearing = manager.clear();
    setView('home');
    try {
      await clearing;
      setSignInReady(true);
      onNotify('已退出账号');
    } catch {
      setSessionProblem('clear');
    } finally {
      signingOutRef.current = false;
      setSigningOut(false);
    }
  }, [manager, onNotify]);

  // ---- launch, choose, repair, upload ----

  const onLaunch = useCallback(async () => {
    if (launchGuard.current) return;
    if (!desktop) {
      onNotify('请在 Pellory 助手桌面窗口中启动');
      return;
    }
    launchGuard.current = true;
    setLaunching(true);
    try {
      if (!(await ensurePelloryConnection())) return;
      const outcome = await desktop.launchCodex('');
      onNotify(outcome.message);
      await refreshLocalSnapshot(false, false);
    } catch (error) {
      onNotify(errorText(error, 'Codex 启动没有完成'));
    } finally {
      launchGuard.current = false;
      setLaunching(false);
    }
  }, [desktop, ensurePelloryConnection, onNotify, refreshLocalSnapshot]);

  const onChoose = useCallback(async () => {
    if (!desktop) return;
    try {
      const picked = await desktop.openDialog({
        title: '选择 Codex.app',
        directory: false,
        multiple: false,
        filters: [{ name: 'macOS 应用', extensions: ['app'] }],
      });
      const path = typeof picked === 'string' ? picked : Array.isArray(picked) && picked.length === 1 && typeof picked[0] === 'string' ? picked[0] : '';
      if (!path) return;
      const outcome = await desktop.selectMacosCodex(path);
      onNotify(outcome.message);
      if (outcome.status === 'ok') await refreshLocalSnapshot(false, false);
    } catch (error) {
      onNotify(errorText(error, '选择应用未完成'));
    }
  }, [desktop, onNotify, refreshLocalSnapshot]);

  const onRepair = useCallback(async () => {
    if (!desktop) return;
    setInstallStage('repairing_entrypoints');
    try {
      const outcome = await desktop.repairEntrypoints();
      onNotify(outcome.message);
      if (outcome.status !== 'ok') {
        setInstallStage('failed_entrypoints');
        desktop.readRecentErrors().then(setErrors, () => undefined);
      } else {
        await refreshLocalSnapshot(false, true);
      }
    } catch (error) {
      setInstallStage('failed_entrypoints');
      onNotify(error instanceof Error && error.message ? error.message : '启动入口修复没有完成');
    }
  }, [desktop, onNotify, refreshLocalSnapshot]);

  const onSend = useCallback(async (): Promise<DiagnosticsUpload> => {
    if (!desktop) {
      return { status: 'failed', message: '请在 Pellory 助手桌面窗口中上传', selectedEvents: 0, uploadedEvents: 0, pendingEvents: 0 };
    }
    const answer = await desktop.sendDiagnostics();
    onNotify(answer.message);
    return answer;
  }, [desktop, onNotify]);

  const onUsageOpen = useCallback(() => {
    setView('usage');
    loadUsagePage(1).catch(() => undefined);
  }, [loadUsagePage]);

  // The contact card document is read each time the support page opens.
  useEffect(() => {
    if (view !== 'support') return;
    let current = true;
    setSupportCardLoading(true);
    void loadSupportCard(staticDocumentUrl(SUPPORT_CARD_PATH)).then((card) => {
      if (!current) return;
      setSupportCard(card);
      setSupportCardLoading(false);
    });
    return () => {
      current = false;
    };
  }, [view]);

  useEffect(() => {
    if (view !== 'support') setSupportCardLoading(false);
  }, [view]);

  const shell: ShellApi = {
    view,
    desktop: isDesktop,
    capability,
    isMac: capability === 'macos',
    theme,
    session,
    signInReady,
    account,
    accountStatus,
    plans,
    channels,
    usage,
    usageSummary,
    usageError,
    usageLoading,
    overview,
    errors,
    installStage,
    installPercent,
    downloadedBytes,
    totalBytes,
    connected,
    deviceId,
    launching,
    updateRecord,
    supportCard,
    supportCardLoading,
    loginBusy: loginBusy || !signInReady || signingOut || sessionProblem !== null,
    loginShellError,
    signingOut,
    api,
    desktopClient: desktop,
    onNavigate,
    onNotify,
    refreshLocalSnapshot,
    ensurePelloryConnection,
    onLaunch,
    onChoose,
    onRepair,
    onSend,
    // A disabled card shows nothing, and must not pop up later when a valid document arrives.
    onContactSupport: () => {
      if (supportCard.enabled) setContactOpen(true);
    },
    onUsageOpen,
    loadUsagePage,
    signIn,
    register,
    sendVerifyCode: (email) => api.sendVerifyCode(email),
    signOut,
    clearLoginError: () => setLoginShellError(''),
    setInstallProgress: (stage, reset = false) => {
      setInstallStage(stage);
      if (reset) {
        setInstallPercent(0);
        setDownloadedBytes(0);
        setTotalBytes(0);
      }
    },
    onPrepareAccess: async () => {
      const held = manager.current;
      if (!held) throw new Error('请先登录Pellory。');
      await gate.run(held.accessToken, async () => undefined);
    },
    rereadRecentErrors: () => {
      desktop?.readRecentErrors().then(setErrors, () => undefined);
    },
  };

  let content;
  switch (view) {
    case 'home':
      content = <HomeView shell={shell} />;
      break;
    case 'login':
      content = <LoginView shell={shell} />;
      break;
    case 'account':
      content = <AccountView shell={shell} />;
      break;
    case 'usage':
      content = <UsageView shell={shell} />;
      break;
    case 'models':
      content = <ModelsView shell={shell} />;
      break;
    case 'install':
      content = <InstallView shell={shell} />;
      break;
    case 'support':
      content = <SupportView shell={shell} />;
      break;
    default:
      content = <PendingView shell={shell} />;
  }

  return (
    <Frame
      shell={shell}
      workspaceRef={workspaceRef}
      onToggleTheme={() => setTheme((t) => (t === 'light' ? 'dark' : 'light'))}
      sessionProblem={sessionProblem}
      onRetryCapabilities={readCapabilities}
      onRetryStoredSignIn={readStoredSignIn}
      updateChecking={updateChecking}
      onCheckUpdate={(force) => void checkForUpdate(false, force)}
      network={network}
      networkRefreshing={networkRefreshing}
      onRefreshNetwork={() => void refreshNetworkData()}
      toast={toast}
      toastLeaving={toastLeaving}
      adminNotice={adminNotice}
      onCloseAdminNotice={() => setAdminNotice(false)}
      overlays={
        contactOpen && supportCard.enabled ? (
          <Suspense fallback={null}>
            <ContactCard shell={shell} onClose={() => setContactOpen(false)} />
          </Suspense>
        ) : null
      }
    >
      <Suspense
        fallback={
          <div className="demo-loading" role="status">
            正在加载…
          </div>
        }
      >
        {content}
      </Suspense>
    </Frame>
  );
}
