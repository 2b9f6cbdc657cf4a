// How a picked picture becomes a signature image: checked, fitted into 480 × 1,200 without
// enlarging, kept as PNG when that is small enough, else JPEG at falling qualities over shrinking
// passes, at most 200 KB. The encoder is handed in (canvas in the page, a fake in tests).

export const maxImages = 3;
export const maxImageBytes = 204_800;
export const maxTotalBytes = 614_400;
export const maxSourceBytes = 5_242_880;
export const boxWidth = 480;
export const boxHeight = 1_200;
export const maxShownWidth = 200;
export const jpegQualities = [0.86, 0.75, 0.6] as const;
export const jpegPasses = 4;
export const acceptedTypes = ["image/png", "image/jpeg", "image/gif"];

export interface Size {
  width: number;
  height: number;
}

export type ImageRefusal =
  | { kind: "tooMany" }
  | { kind: "type" }
  | { kind: "sourceTooLarge" }
  | { kind: "undecodable" }
  | { kind: "stillTooLarge" }
  | { kind: "totalTooLarge" };

export function fitSize(source: Size): Size {
  const factor = Math.min(1, boxWidth / source.width, boxHeight / source.height);
  return {
    width: Math.max(1, Math.round(source.width * factor)),
    height: Math.max(1, Math.round(source.height * factor)),
  };
}

export function shownSize(image: Size): Size {
  const width = Math.max(1, Math.round(Math.min(maxShownWidth, image.width / 2)));
  const factor = width / image.width;
  return { width, height: Math.max(1, Math.round(image.height * factor)) };
}

// Refusals known before any decoding: a fourth image, a type, a size.
export function checkPick(imagesInUse: number, file: { type: string; size: number } | null): ImageRefusal | null {
  if (imagesInUse >= maxImages) return { kind: "tooMany" };
  if (file === null) return null;
  if (!acceptedTypes.includes(file.type.toLowerCase())) return { kind: "type" };
  if (file.size > maxSourceBytes) return { kind: "sourceTooLarge" };
  return null;
}

export interface Encoded {
  bytes: Blob;
  type: "image/png" | "image/jpeg";
  size: Size;
}

// Encodes the decoded picture at a size; JPEG is drawn on white. Null when encoding failed.
export type Encoder = (size: Size, type: "image/png" | "image/jpeg", quality?: number) => Promise<Blob | null>;

export async function compressImage(
  source: Size,
  sourceType: string,
  encode: Encoder,
): Promise<Encoded | ImageRefusal> {
  let target = fitSize(source);
  if (sourceType.toLowerCase() !== "image/jpeg") {
    const png = await encode(target, "image/png");
    if (png !== null && png.size <= maxImageBytes) return { bytes: png, type: "image/png", size: target };
  }
  for (let pass = 0; pass < jpegPasses; pass++) {
    for (const quality of jpegQualities) {
      const jpeg = await encode(target, "image/jpeg", quality);
      if (jpeg !== null && jpeg.size <= maxImageBytes) return { bytes: jpeg, type: "image/jpeg", size: target };
    }
    target = {
      width: Math.max(1, Math.round(target.width * 0.75)),
      height: Math.max(1, Math.round(target.height * 0.75)),
    };
  }
  return { kind: "stillTooLarge" };
}

export function checkTotal(sizesInUse: number[], added: number): ImageRefusal | null {
  return sizesInUse.reduce((sum, size) => sum + size, added) > maxTotalBytes ? { kind: "totalTooLarge" } : null;
}

export function uploadFileName(type: "image/png" | "image/jpeg"): string {
  return type === "image/png" ? "signature.png" : "signature.jpg";
}
