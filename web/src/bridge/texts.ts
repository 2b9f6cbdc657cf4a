import type { Language } from "./language";

interface BridgeTexts {
  downloaded: (name: string) => string;
  noProgram: (name: string) => string;
  openFailed: (name: string, reason: string) => string;
  saveInstead: string;
}

// Texts the bridge itself shows, in the page's language.
export const bridgeTexts: Record<Language, BridgeTexts> = {
  zh: {
    downloaded: (name) => `已保存到“下载”文件夹：${name}`,
    noProgram: (name) => `这台电脑上没有能打开“${name}”的程序`,
    openFailed: (name, reason) => `打开“${name}”失败：${reason}`,
    saveInstead: "保存到“下载”",
  },
  en: {
    downloaded: (name) => `Saved to your Downloads folder: ${name}`,
    noProgram: (name) => `No program on this computer opens “${name}”`,
    openFailed: (name, reason) => `Couldn't open “${name}”: ${reason}`,
    saveInstead: "Save to Downloads",
  },
};
