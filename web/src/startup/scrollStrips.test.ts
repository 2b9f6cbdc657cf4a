import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installScrollStrips } from "./scrollStrips";

// jsdom lays nothing out: the strip's sizes are set by hand.
function strip(scrollWidth = 500, clientWidth = 200): HTMLElement {
  document.body.innerHTML = '<div class="scroll-strip"><a href="/works"><span>item</span></a></div>';
  const element = document.querySelector<HTMLElement>(".scroll-strip")!;
  Object.defineProperty(element, "scrollWidth", { value: scrollWidth });
  Object.defineProperty(element, "clientWidth", { value: clientWidth });
  return element;
}

function wheel(target: Element, init: WheelEventInit): boolean {
  return target.dispatchEvent(new WheelEvent("wheel", { bubbles: true, cancelable: true, ...init }));
}

function pointer(type: string, target: Element, clientX: number) {
  const event = new MouseEvent(type, { bubbles: true, cancelable: true, clientX, button: 0 });
  Object.defineProperty(event, "pointerType", { value: "mouse" });
  target.dispatchEvent(event);
}

describe("scroll strips", () => {
  beforeAll(() => installScrollStrips(document));
  beforeEach(() => vi.useRealTimers());

  it("turns a vertical wheel over a strip into sideways scrolling until its end", () => {
    const element = strip();
    const item = element.querySelector("span")!;
    expect(wheel(item, { deltaY: 120 })).toBe(false);
    expect(element.scrollLeft).toBe(120);
    element.scrollLeft = 300;
    expect(wheel(item, { deltaY: 120 })).toBe(true);
    expect(element.scrollLeft).toBe(300);
    expect(wheel(item, { deltaY: 40, ctrlKey: true })).toBe(true);
    expect(wheel(item, { deltaY: 40, deltaX: 40 })).toBe(true);
    element.scrollLeft = 0;
    expect(wheel(item, { deltaY: -40 })).toBe(true);
  });

  it("leaves a strip alone whose content fits", () => {
    const element = strip(200, 200);
    expect(wheel(element, { deltaY: 120 })).toBe(true);
  });

  it.each([
    [4, 100, true],
    [5, 95, false],
    [-30, 130, false],
  ])("a drag of %d px scrolls to %d and lets the click through: %s", async (distance, scrolled, clickPasses) => {
    const element = strip();
    element.scrollLeft = 100;
    const item = element.querySelector("span")!;
    pointer("pointerdown", item, 100);
    pointer("pointermove", item, 100 + distance);
    pointer("pointerup", item, 100 + distance);
    expect(element.scrollLeft).toBe(scrolled);
    const clicked = vi.fn();
    element.addEventListener("click", clicked);
    item.click();
    expect(clicked).toHaveBeenCalledTimes(clickPasses ? 1 : 0);
    await new Promise((resolve) => setTimeout(resolve, 0));
    item.click();
    expect(clicked).toHaveBeenCalledTimes(clickPasses ? 2 : 1);
  });

  it("keeps links and images in a strip from being dragged out", () => {
    const element = strip();
    const event = new Event("dragstart", { bubbles: true, cancelable: true });
    element.querySelector("a")!.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });
});
