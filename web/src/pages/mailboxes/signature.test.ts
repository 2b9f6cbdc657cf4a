import { describe, expect, it, vi } from "vitest";
import { autosaveDelayMs, createAutosave, type AutosaveView } from "./signatureAutosave";
import { displayToStored, imagesInUse, isSignatureEmpty, type SignatureImage, storedToDisplay } from "./signatureHtml";
import {
  checkPick,
  checkTotal,
  compressImage,
  type Encoder,
  fitSize,
  maxImageBytes,
  shownSize,
  uploadFileName,
} from "./signatureImages";
import { normaliseLink } from "./signatureLinks";

const a = "0f8fad5b-d9cb-469f-a165-70867728950e";
const b = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const images: SignatureImage[] = [
  {
    id: a,
    dataUrl: "data:image/png;base64,AAAA",
    width: 100,
    height: 50,
    size: 3,
  },
  {
    id: b,
    dataUrl: "data:image/jpeg;base64,BBBB",
    width: 40,
    height: 40,
    size: 3,
  },
];

describe("signature HTML forms", () => {
  it("turns stored references into loaded images and back, losslessly for the page's own HTML", () => {
    const stored = `<p><b>Ann</b> · <a href="https://corvane.example">site</a><br><img src="sig-image:${a}"></p><div><img src="sig-image:${b}"></div>`;
    const display = storedToDisplay(stored, images);
    expect(display).toContain(`<img src="data:image/png;base64,AAAA" data-signature-image="${a}" alt="">`);
    expect(displayToStored(display, images)).toBe(stored);
    expect(storedToDisplay(displayToStored(display, images), images)).toBe(display);
  });

  it("drops images that name no loaded image", () => {
    const unknown = "11111111-2222-4333-8444-555555555555";
    expect(storedToDisplay(`<p>x<img src="sig-image:${unknown}"><img src="https://x.example/a.png"></p>`, images)).toBe(
      "<p>x</p>",
    );
    expect(
      displayToStored(`<p><img src="data:image/png;base64,AAAA"><img data-signature-image="nope"></p>`, images),
    ).toBe("<p></p>");
  });

  it.each([
    ["a script element", `<p>hi</p><script>window.ran = 1</script>`, "<p>hi</p>"],
    [
      "an image with onerror",
      `<img src="sig-image:${a}" onerror="window.ran = 1">`,
      `<img src="data:image/png;base64,AAAA" data-signature-image="${a}" alt="">`,
    ],
    ["a javascript: link", `<a href="javascript:alert(1)">click</a>`, "click"],
    ["a data: link", `<a href="data:text/html,x">x</a>`, "x"],
    ["an http link", `<a href="http://x.example">x</a>`, "x"],
    ["style and class attributes", `<p style="color:red" class="c" onclick="x()">t</p>`, "<p>t</p>"],
    ["unknown elements keep their text", `<span><font color="red">red</font></span><u>u</u>`, "redu"],
    ["style and iframe go with their content", `<style>p{}</style><iframe src="https://x"></iframe>ok`, "ok"],
    ["an svg with script", `<svg><script>alert(1)</script></svg>ok`, "ok"],
    [
      "a mailto and a tel link",
      `<a href="mailto:a@b.example" target="_blank">m</a><a href="TEL:+123456">t</a>`,
      `<a href="mailto:a@b.example">m</a><a href="TEL:+123456">t</a>`,
    ],
    ["an image with a loaded id but a foreign source", `<img src="javascript:x" data-signature-image="${a}">`, ""],
  ])("lets no %s through", (_name, input, expected) => {
    expect(storedToDisplay(input, images)).toBe(expected);
  });

  it("lists the images in use once each and tells an empty signature", () => {
    expect(
      imagesInUse(
        `<img data-signature-image="${a.toUpperCase()}"><img src="sig-image:${a}"> sig-image:${b} sig-image:xyz`,
      ),
    ).toEqual([a, b]);
    expect(isSignatureEmpty("<p>&nbsp;</p><br>")).toBe(true);
    expect(isSignatureEmpty("<p>x</p>")).toBe(false);
    expect(isSignatureEmpty(`<img src="sig-image:${a}">`)).toBe(false);
  });
});

describe("links", () => {
  it.each([
    ["corvane.example/about?x=1", "https://corvane.example/about?x=1"],
    ["https://corvane.example", "https://corvane.example"],
    ["http://corvane.example/a", "https://corvane.example/a"],
    ["ann@corvane.example", "mailto:ann@corvane.example"],
    ["mailto:ann@corvane.example", "mailto:ann@corvane.example"],
    ["+86 (10) 1234-5678", "tel:+861012345678"],
    ["tel:12345", "tel:12345"],
    ["1234", null],
    ["ftp://files.example", null],
    ["javascript:alert(1)", null],
    ["https://localhost", null],
    ["two words.example", null],
    ["", null],
    ["corvane", null],
    ["host.c0m", null],
  ])("%s → %s", (typed, expected) => {
    expect(normaliseLink(typed)).toBe(expected);
  });
});

describe("images", () => {
  it("refuses a fourth image before the picker and checks type and size", () => {
    expect(checkPick(3, null)).toEqual({ kind: "tooMany" });
    expect(checkPick(2, null)).toBeNull();
    expect(checkPick(0, { type: "image/webp", size: 10 })).toEqual({
      kind: "type",
    });
    expect(checkPick(0, { type: "IMAGE/GIF", size: 5_242_880 })).toBeNull();
    expect(checkPick(0, { type: "image/png", size: 5_242_881 })).toEqual({
      kind: "sourceTooLarge",
    });
    expect(checkTotal([300_000, 300_000], 14_400)).toBeNull();
    expect(checkTotal([300_000, 300_000], 14_401)).toEqual({
      kind: "totalTooLarge",
    });
  });

  it("fits into 480 × 1200 without enlarging and shows at most 200 pixels wide", () => {
    expect(fitSize({ width: 3000, height: 3000 })).toEqual({
      width: 480,
      height: 480,
    });
    expect(fitSize({ width: 100, height: 5000 })).toEqual({
      width: 24,
      height: 1200,
    });
    expect(fitSize({ width: 20, height: 10 })).toEqual({
      width: 20,
      height: 10,
    });
    expect(shownSize({ width: 480, height: 480 })).toEqual({
      width: 200,
      height: 200,
    });
    expect(shownSize({ width: 1, height: 3 })).toEqual({ width: 1, height: 3 });
  });

  it("sends a 3000 × 3000 PNG as JPEG at 480 × 480 when the PNG is still too large", async () => {
    const calls: string[] = [];
    const encode: Encoder = async (size, type, quality) => {
      calls.push(`${type} ${size.width}x${size.height} ${quality ?? ""}`.trim());
      const bytes = type === "image/png" ? maxImageBytes + 1 : quality === 0.75 ? maxImageBytes : maxImageBytes + 1;
      return new Blob([new Uint8Array(bytes)]);
    };
    const result = await compressImage({ width: 3000, height: 3000 }, "image/png", encode);
    expect(result).toMatchObject({
      type: "image/jpeg",
      size: { width: 480, height: 480 },
    });
    expect(calls).toEqual(["image/png 480x480", "image/jpeg 480x480 0.86", "image/jpeg 480x480 0.75"]);
    expect(uploadFileName("image/jpeg")).toBe("signature.jpg");
  });

  it("shrinks over four passes and then gives up", async () => {
    const sizes: string[] = [];
    const encode: Encoder = async (size, type) => {
      if (type === "image/jpeg") sizes.push(`${size.width}x${size.height}`);
      return new Blob([new Uint8Array(maxImageBytes + 1)]);
    };
    expect(await compressImage({ width: 480, height: 480 }, "image/jpeg", encode)).toEqual({ kind: "stillTooLarge" });
    expect([...new Set(sizes)]).toEqual(["480x480", "360x360", "270x270", "203x203"]);
    expect(sizes).toHaveLength(12);
  });
});

describe("autosave", () => {
  function world(send = vi.fn(async () => null as string | null)) {
    vi.useFakeTimers();
    const views: AutosaveView[] = [];
    const saver = createAutosave(
      "<p>loaded</p>",
      send,
      {
        setTimeout: (run, ms) => setTimeout(run, ms),
        clearTimeout: (h) => clearTimeout(h as number),
      },
      (v) => views.push(v),
    );
    return { saver, send, views };
  }

  it("sends one PUT 1.5 s after quick edits stop", async () => {
    const { saver, send } = world();
    saver.change("<p>a</p>");
    await vi.advanceTimersByTimeAsync(1000);
    saver.change("<p>ab</p>");
    await vi.advanceTimersByTimeAsync(1000);
    saver.change("<p>abc</p>");
    expect(saver.status()).toBe("pending");
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    expect(send).toHaveBeenCalledTimes(1);
    expect(send).toHaveBeenCalledWith("<p>abc</p>", false);
    expect(saver.status()).toBe("saved");
    vi.useRealTimers();
  });

  it("saves nothing for the loaded text, at once when leaving, and keeps a failure", async () => {
    const send = vi.fn(async () => "保存签名失败，请稍后再试" as string | null);
    const { saver, views } = world(send);
    saver.change("<p>loaded</p>");
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    expect(send).not.toHaveBeenCalled();
    saver.change("<p>new</p>");
    await saver.saveLeaving();
    expect(send).toHaveBeenCalledWith("<p>new</p>", true);
    expect(views.at(-1)).toEqual({
      status: "failed",
      error: "保存签名失败，请稍后再试",
    });
    send.mockResolvedValue(null);
    await saver.saveNow();
    expect(saver.status()).toBe("saved");
    await saver.saveNow();
    expect(send).toHaveBeenCalledTimes(2);
    vi.useRealTimers();
  });

  it("holds saves for an upload until the save on its way is done, and saves the held edits after it", async () => {
    let answer = (_: string | null) => {};
    const send = vi.fn(() => new Promise<string | null>((resolve) => (answer = resolve)));
    const { saver } = world(send);
    saver.change("<p>before the picture</p>");
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    expect(send).toHaveBeenCalledTimes(1);

    let held = false;
    const holding = saver.hold().then((release) => {
      held = true;
      return release;
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(held).toBe(false);
    answer(null);
    const release = await holding;
    expect(held).toBe(true);

    saver.change("<p>typed during the upload</p>");
    await vi.advanceTimersByTimeAsync(autosaveDelayMs * 3);
    await saver.saveNow();
    expect(send).toHaveBeenCalledTimes(1);
    expect(saver.status()).toBe("pending");

    saver.change('<p>with <img data-signature-image="i1"></p>');
    release();
    release();
    await vi.advanceTimersByTimeAsync(autosaveDelayMs);
    expect(send).toHaveBeenCalledTimes(2);
    expect(send).toHaveBeenLastCalledWith('<p>with <img data-signature-image="i1"></p>', false);
    answer(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(saver.status()).toBe("saved");
    vi.useRealTimers();
  });
});
