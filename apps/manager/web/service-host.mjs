// The cloud service's host. Keep it equal to platform::SERVICE_HOST (libs/tessalo/platform/
// endpoints.hpp; a unit test compares them):
// the release console and the manager's backend must talk to the same service.
export const SERVICE_HOST = 'api.pellory.com';
export const RELEASE_API_BASE = `https://${SERVICE_HOST}/api/v1/assistant`;
export const SERVICE_ORIGIN = `https://${SERVICE_HOST}`;

/** The Content-Security-Policy the shell sends with every console file. */
export function contentSecurityPolicy(serviceOrigin = SERVICE_ORIGIN) {
  const connect = serviceOrigin ? `'self' ${serviceOrigin}` : `'self'`;
  return (
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
    "img-src 'self' data: https:; font-src 'self'; " +
    `connect-src ${connect}; object-src 'none'; base-uri 'none'; frame-ancestors 'none'`
  );
}
