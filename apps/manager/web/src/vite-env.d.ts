/// <reference types="vite/client" />

/** Fixed at build time by vite.config.ts: the assistant API base this build talks to. */
declare const __ASSISTANT_API_BASE__: string;
/** The project's version (from the top CMakeLists.txt at build time). */
declare const __APP_VERSION__: string;
