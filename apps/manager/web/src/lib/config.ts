/** The assistant API base of this build, without a trailing "/". */
export const ASSISTANT_API_BASE: string = __ASSISTANT_API_BASE__.replace(/\/+$/, '');

/**
 * Origin of the service's static documents (catalogue, support card): the origin of the API
 * base when it is absolute, else the page's own origin (the dev server answers them).
 */
export function staticDocumentUrl(path: string): string {
  if (/^https?:\/\//i.test(ASSISTANT_API_BASE)) {
    return new URL(path, ASSISTANT_API_BASE).toString();
  }
  return path;
}

/** OpenAI's official Codex product page (install instructions on macOS). */
export const CODEX_PRODUCT_PAGE = 'https://openai.com/codex/';
