// Models, prices, the device's channel policy and model requests.
import { type ChatModelEntry, chatModelsFromAnswer } from '../chat';
import { AssistantApiError, RequestFailure, mapServiceMessage } from '../errors';
import { type JsonObject, asObject, isObject, text } from '../types';
import type { ApiTransport, RequestSpec } from './transport';

export const modelRequests = {
  async models(this: ApiTransport, token: string, silent = false, signal?: AbortSignal): Promise<ChatModelEntry[]> {
    return chatModelsFromAnswer(await this.request({ method: 'GET', path: '/models', token, signal, silent, limit: true }));
  },

  async pricing(this: ApiTransport, token: string, model: string, signal?: AbortSignal): Promise<JsonObject> {
    const data = asObject(await this.request({ method: 'GET', path: '/pricing', query: [['model', model]], token, signal, limit: true }));
    if (data.schema_version !== 1 || !Array.isArray(data.channels) || !Array.isArray(data.models) || !Array.isArray(data.auto_order)) {
      throw new RequestFailure('价格目录暂不可用', 'data');
    }
    return data;
  },

  async channelPolicy(this: ApiTransport, token: string, installationId: string, signal?: AbortSignal): Promise<JsonObject | null> {
    const data = await this.request({
      method: 'GET',
      path: '/channel-policy',
      query: [['installation_id', installationId]],
      token,
      signal,
      limit: true,
    });
    return isObject(data) ? data : null;
  },

  async saveChannelPolicy(this: ApiTransport, token: string, body: JsonObject): Promise<JsonObject> {
    return asObject(await this.request({ method: 'POST', path: '/channel-policy', body, token }));
  },

  async initializeDevicePolicy(this: ApiTransport, token: string, installationId: string, signal?: AbortSignal): Promise<JsonObject> {
    return asObject(
      await this.request({ method: 'POST', path: '/device-policy', body: { installation_id: installationId }, plainBody: true, token, signal }),
    );
  },

  async modelRequest(
    this: ApiTransport,
    token: string,
    installationId: string,
    model: string,
    channel: string | null,
    input: string | { role: string; content: string }[],
    signal?: AbortSignal,
  ): Promise<unknown> {
    const messages = (typeof input === 'string' ? [{ role: 'user', content: input }] : input)
      .map((m) => ({ role: m.role, content: m.content.trim() }))
      .filter((m) => m.content !== '');
    if (!installationId.trim() || !model.trim() || messages.length === 0) {
      throw new RequestFailure('模型、设备标识和请求内容不能为空', 'data');
    }
    const body: JsonObject = { installation_id: installationId.trim(), model: model.trim() };
    if (channel) body.channel = channel;
    body.stream = false;
    body.messages = messages;
    const spec: RequestSpec = {
      method: 'POST',
      path: '/model-requests',
      body,
      token,
      signal,
      headers: { 'Content-Type': 'application/json', 'Idempotency-Key': crypto.randomUUID() },
    };
    return this.requestRaw(spec, '无法连接模型服务，请检查网络后重试', async (response) => {
      const raw = await response.text();
      if (response.status < 200 || response.status >= 300) {
        let parsed: JsonObject;
        try {
          parsed = asObject(JSON.parse(raw));
        } catch {
          parsed = {};
        }
        const reason = text(parsed.reason);
        const message = response.status === 404 ? '模型对话服务暂不可用，请稍后再试' : mapServiceMessage(parsed.message, reason, response.status);
        throw new AssistantApiError(message, response.status, reason);
      }
      try {
        return JSON.parse(raw) as unknown;
      } catch {
        throw new RequestFailure('模型服务返回了无法识别的数据', 'data');
      }
    });
  },

  async switchChannel(this: ApiTransport, token: string, installationId: string, channel: string): Promise<unknown> {
    return this.request({ method: 'POST', path: '/channel', body: { installation_id: installationId, channel }, token });
  },
};
