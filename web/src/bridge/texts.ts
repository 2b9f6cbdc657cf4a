import type { Language } from "./language";

// Texts the bridge itself shows, in the page's language.
export const bridgeTexts: Record<Language, { downloaded: (name: string) => string }> = {
  zh: { downloaded: (name) => `已保存到“下载”文件夹：${name}` },
  en: { downloaded: (name) => `Saved to your Downloads folder: ${name}` },
};
