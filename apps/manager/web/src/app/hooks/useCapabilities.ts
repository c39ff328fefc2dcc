import { useCallback, useEffect, useRef, useState } from 'react';
import type { DesktopCommandClient } from '../../lib/desktopClient';
import type { CapabilityStatus } from '../shellTypes';

/** The platform the backend reports; "browser" in the preview. Read once at start and on retry. */
export function useCapabilities(desktop: DesktopCommandClient | null) {
  const [capability, setCapability] = useState<CapabilityStatus>(desktop ? 'loading' : 'browser');
  const capabilityRef = useRef(capability);
  capabilityRef.current = capability;

  const readCapabilities = useCallback(() => {
    if (!desktop) return;
    setCapability('loading');
    desktop.loadCapabilities().then(
      (caps) => setCapability(caps.platform),
      () => setCapability('error'),
    );
  }, [desktop]);

  useEffect(() => {
    readCapabilities();
  }, [readCapabilities]);

  return { capability, capabilityRef, readCapabilities };
}
