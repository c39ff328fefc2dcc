// The console's root: builds the services, runs each concern's hook, hands the views their slices
// through the page registry and draws the frame. The hooks are called in the start sequence's order,
// because their effects start the sequence's steps in the order they are called.
import { Suspense, lazy, useEffect, useState } from 'react';
import { channelGuideKey, readStored, writeStored } from '../lib/storage';
import { showsUpdateDialog } from '../lib/desktopClient';
import { announceInteractive } from '../lib/firstView';
import { Frame } from './Frame';
import { PAGES, type PageContext } from './pages';
import { useConsoleServices } from './services';
import { useShellApi } from './shellApi';
import { useAccountData } from './hooks/useAccountData';
import { useCapabilities } from './hooks/useCapabilities';
import { useChannelPolicy } from './hooks/useChannelPolicy';
import { useChat } from './hooks/useChat';
import { useBackgroundProvisioning, useCloudConnection } from './hooks/useCloudConnection';
import { useLaunch } from './hooks/useLaunch';
import { useLocalSnapshot } from './hooks/useLocalSnapshot';
import { useNavigation } from './hooks/useNavigation';
import { useNetworkNotice } from './hooks/useNetworkNotice';
import { useRecentErrors } from './hooks/useRecentErrors';
import { useSession } from './hooks/useSession';
import { useSupportCard } from './hooks/useSupportCard';
import { useTheme } from './hooks/useTheme';
import { useToast } from './hooks/useToast';
import { useUpdate } from './hooks/useUpdate';
import { useView } from './hooks/useView';

const ContactCard = lazy(() => import('../views/ContactCard'));
const UpdateDialog = lazy(() => import('../views/UpdateDialog'));
const ChannelGuide = lazy(() => import('../views/ChannelGuide'));

export function ConsoleApp() {
  const services = useConsoleServices();
  const { api, manager, desktop } = services;
  const { toast, leaving: toastLeaving, notify } = useToast();
  const { theme, setTheme, toggleTheme } = useTheme();
  const { start, view, setView, viewRef, workspaceRef } = useView();
  // 1. platform capabilities; 2. the stored sign-in.
  const { capability, capabilityRef, readCapabilities } = useCapabilities(desktop);
  const session = useSession(services, { notify, setView, channelsStart: start.channelsStart });
  // 3. update checks and their progress events.
  const update = useUpdate(desktop, notify);
  const errors = useRecentErrors(desktop, notify);
  const connection = useCloudConnection(services, notify);
  // 4. install progress events; 5. the local snapshot once the platform is known.
  const local = useLocalSnapshot(desktop, {
    capability,
    capabilityRef,
    notify,
    setErrors: errors.setErrors,
    rereadRecentErrors: errors.rereadRecentErrors,
    startConnectionCheck: connection.startCheck,
  });
  // 6. background provisioning of the cloud connection.
  useBackgroundProvisioning(services, session.session, connection.adoptConnection);
  // 7.–9. the account surfaces and their quiet re-reads.
  const account = useAccountData(services, { session: session.session, signInReady: session.signInReady, viewRef, notify });
  // 10. the request-state tracker.
  const network = useNetworkNotice(services, { notify, reloadAll: account.reloadAll });
  // 11. a signed-out start on the channels page ends on the sign-in page.
  const { onNavigate, onUsageOpen } = useNavigation({
    manager,
    view,
    setView,
    workspaceRef,
    signInReady: session.signInReady,
    session: session.session,
    loadUsagePage: account.loadUsagePage,
    clearLoginError: session.clearLoginError,
  });
  const launch = useLaunch(desktop, {
    notify,
    ensurePelloryConnection: connection.ensurePelloryConnection,
    refreshLocalSnapshot: local.refreshLocalSnapshot,
  });
  const support = useSupportCard(view);
  const policy = useChannelPolicy(api, session.session?.accessToken ?? '', connection.deviceId);
  const chat = useChat({
    api,
    session: session.session,
    deviceId: connection.deviceId,
    policy: policy.state,
    view,
    notify,
    refreshUsageAfterChat: account.refreshUsageAfterChat,
  });

  // The channel guide: once per account, when the channel list arrives, unless the console started on channels.
  const accountId = session.session?.account.id ?? '';
  const [guideOpen, setGuideOpen] = useState(false);
  useEffect(() => {
    if (!accountId || account.channels.length === 0 || start.view === 'channels') return;
    if (readStored('local', channelGuideKey(accountId)) !== 'seen') setGuideOpen(true);
  }, [accountId, account.channels, start.view]);
  useEffect(() => {
    if (!accountId) setGuideOpen(false);
  }, [accountId]);
  const closeGuide = () => {
    if (accountId) writeStored('local', channelGuideKey(accountId), 'seen');
    setGuideOpen(false);
  };

  const shell = useShellApi({
    api,
    desktopClient: desktop,
    frame: {
      navigate: onNavigate,
      notify,
      setTheme,
      toggleTheme,
      closeAdminNotice: local.closeAdminNotice,
      refreshNetwork: network.refreshNetwork,
      retryCapabilities: readCapabilities,
    },
    session: {
      signIn: session.signIn,
      register: session.register,
      sendVerifyCode: session.sendVerifyCode,
      signOut: session.signOut,
      clearLoginError: session.clearLoginError,
      prepareAccess: session.prepareAccess,
      retryStoredSignIn: session.readStoredSignIn,
    },
    account: { loadUsagePage: account.loadUsagePage, openUsage: onUsageOpen },
    codex: {
      refreshSnapshot: local.refreshLocalSnapshot,
      ensureConnection: connection.ensurePelloryConnection,
      launch: launch.launch,
      choose: launch.chooseCodex,
      repair: local.repairEntrypoints,
      setInstallProgress: local.setInstallProgress,
    },
    update: { check: update.checkForUpdate, start: update.startUpdate },
    support: {
      sendDiagnostics: errors.sendDiagnostics,
      openContact: support.openContact,
      closeContact: support.closeContact,
      rereadRecentErrors: errors.rereadRecentErrors,
    },
  });

  // The first view is on screen with its handlers attached once this first commit has painted.
  useEffect(announceInteractive, []);

  const isDesktop = desktop !== null;
  const context: PageContext = {
    shell,
    desktop: isDesktop,
    capability,
    isMac: capability === 'macos',
    session,
    account,
    local,
    connection,
    launching: launch.launching,
    errors: errors.errors,
    support,
    theme,
    update,
    policy,
    chat,
    deviceId: connection.deviceId,
  };
  const page = PAGES[view];

  return (
    <Frame
      view={view}
      title={page.title}
      description={page.description}
      theme={theme}
      capability={capability}
      signedIn={session.session !== null}
      connected={connection.connected}
      account={account.account}
      accountStatus={account.accountStatus}
      sessionProblem={session.sessionProblem}
      signingOut={session.signingOut}
      updateRecord={update.updateRecord}
      updateChecking={update.updateChecking}
      network={network.network}
      networkRefreshing={network.networkRefreshing}
      toast={toast}
      toastLeaving={toastLeaving}
      adminNotice={local.adminNotice}
      shell={shell}
      workspaceRef={workspaceRef}
      overlays={
        <Suspense fallback={null}>
          {support.contactShown ? <ContactCard card={support.supportCard} loading={support.supportCardLoading} shell={shell} /> : null}
          {guideOpen && !showsUpdateDialog(update.updateRecord) ? <ChannelGuide channels={account.channels} onClose={closeGuide} /> : null}
          {update.updateRecord && showsUpdateDialog(update.updateRecord) ? (
            <UpdateDialog update={update.updateRecord} checking={update.updateChecking} onStart={() => void update.startUpdate()} />
          ) : null}
        </Suspense>
      }
    >
      <Suspense
        fallback={
          <div className="console-loading" role="status">
            正在加载…
          </div>
        }
      >
        {page.render(context)}
      </Suspense>
    </Frame>
  );
}
