// The local gateway's answer of the attachment vision workflow ("tessaline-attachment-vision"):
// its rules cannot see what a picture shows, so they say what they can honestly tell of the file:
// its kind, its size in pixels (read from a PNG, GIF or JPEG header) and bytes, and the words of
// its file name, marked as the stand-in's. In Chinese when the file name is, else in English.

import { CJK, registerRuleBased, text } from "./local_ai.js";
import { JsonObject, isObject } from "./util.js";

interface Picture {
  kind: string;
  width?: number;
  height?: number;
}

function jpegSize(bytes: Buffer): { width: number; height: number } | undefined {
  let at = 2;
  while (at + 9 < bytes.length) {
    if (bytes[at] !== 0xff) return undefined;
    const marker = bytes[at + 1]!;
    const length = bytes.readUInt16BE(at + 2);
    // The start-of-frame markers carry the size; 0xc4, 0xc8 and 0xcc are other tables.
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
      return { height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7) };
    }
    at += 2 + length;
  }
  return undefined;
}

export function pictureOf(bytes: Buffer, contentType: string): Picture {
  if (bytes.length >= 24 && bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) {
    return { kind: "PNG", width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
  }
  if (bytes.length >= 10 && bytes.subarray(0, 3).toString("latin1") === "GIF") {
    return { kind: "GIF", width: bytes.readUInt16LE(6), height: bytes.readUInt16LE(8) };
  }
  if (bytes.length >= 4 && bytes[0] === 0xff && bytes[1] === 0xd8) return { kind: "JPEG", ...jpegSize(bytes) };
  const sub = /^image\/([a-z0-9.+-]+)/i.exec(contentType)?.[1];
  return { kind: sub === undefined ? "" : sub.toUpperCase() };
}

function sizeText(bytes: number, zh: boolean): string {
  if (bytes < 1024) return zh ? `${bytes} 字节` : `${bytes} bytes`;
  const kb = Math.round(bytes / 1024);
  return kb < 1024 ? `${zh ? "约 " : "about "}${kb} KB` : `${zh ? "约 " : "about "}${(bytes / 1048576).toFixed(1)} MB`;
}

export function visionAnswer(input: JsonObject): JsonObject {
  const attachment = isObject(input.attachment) ? input.attachment : {};
  const filename = text(attachment.filename);
  const bytes = Buffer.from(text(attachment.content_base64), "base64");
  const picture = pictureOf(bytes, text(attachment.content_type));
  const zh = CJK.test(filename);
  const words = filename
    .replace(/\.[a-z0-9]{1,5}$/iu, "")
    .split(/[\s_\-.,()（）\[\]【】]+/u)
    .filter((w) => w !== "" && !/^\d+$/u.test(w));
  const kind = picture.kind === "" ? (zh ? "一个文件" : "A file") : zh ? `一张 ${picture.kind} 图片` : `A ${picture.kind} picture`;
  const pixels = picture.width === undefined || picture.height === undefined ? "" : `${picture.width}×${picture.height}${zh ? " 像素" : " pixels"}`;
  const facts = [kind, pixels, sizeText(bytes.length, zh)].filter((f) => f !== "").join(zh ? "，" : ", ");
  const named = words.length === 0 ? "" : zh ? `；文件名里的字：${words.join(" ")}` : `; the file name says: ${words.join(" ")}`;
  return {
    text: zh
      ? `本地替身按规则描述（没有看图里的内容）：${facts}${named}。`
      : `Described by the local stand-in's rules (the picture's content was not looked at): ${facts}${named}.`,
  };
}

registerRuleBased({ "tessaline-attachment-vision": visionAnswer });
