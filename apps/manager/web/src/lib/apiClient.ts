// The one client of the cloud service's assistant API: the transport of api/transport.ts with the
// requests of every service area (sign-in, account, models and policy, payments) as its methods.
import { accountRequests } from './api/account';
import { authRequests } from './api/auth';
import { modelRequests } from './api/models';
import { paymentRequests } from './api/payments';
import { ApiTransport, type ApiTransportOptions } from './api/transport';

export { accountFromUser } from './api/auth';
export type { AuthenticatedRequestHook } from './api/transport';
export type AssistantApiClientOptions = ApiTransportOptions;

type Requests<Area> = { [Name in keyof Area]: Area[Name] extends (this: ApiTransport, ...args: infer A) => infer R ? (...args: A) => R : never };

// The areas' requests are written against the transport; the client carries them as its own methods.
// The interface declares what Object.assign below puts on the prototype, so the merge is sound.
// eslint-disable-next-line @typescript-eslint/no-unsafe-declaration-merging
export interface AssistantApiClient
  extends Requests<typeof authRequests>,
    Requests<typeof accountRequests>,
    Requests<typeof modelRequests>,
    Requests<typeof paymentRequests> {}
// eslint-disable-next-line @typescript-eslint/no-unsafe-declaration-merging -- the other half of the merge above
export class AssistantApiClient extends ApiTransport {}
Object.assign(AssistantApiClient.prototype, authRequests, accountRequests, modelRequests, paymentRequests);
