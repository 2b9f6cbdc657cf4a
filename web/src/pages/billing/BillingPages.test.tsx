import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../../i18n/LanguageProvider";
import { FakeShell, flushTimers, jsonResponse, settle } from "../../testing/fakeShell";
import { BillingResultPage } from "./BillingResultPage";
import { HostedPaymentWait, PackCheckout } from "./BillingSubscribePage";
import { CountryPicker } from "./CountryPicker";
import { billingEn, billingZh } from "./texts";
import { useBillingOverview } from "./useBillingOverview";

interface Sent {
  path: string;
  method: string;
  answer: (response: Response) => void;
}

let sent: Sent[];
let shell: FakeShell;

function Where() {
  const location = useLocation();
  return <output data-testid="where">{location.pathname + location.search}</output>;
}

function mount(element: React.ReactNode, at = "/billing") {
  render(
    <MemoryRouter initialEntries={[at]}>
      <LanguageProvider>
        <Routes>
          <Route path="*" element={element} />
        </Routes>
        <Where />
      </LanguageProvider>
    </MemoryRouter>,
  );
}

const where = () => screen.getByTestId("where").textContent;

async function answer(index: number, response: Response) {
  await act(async () => {
    sent[index]!.answer(response);
    await settle(30);
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  document.cookie = "tessaline-lang=zh; Path=/";
  sent = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(
      (path: string, init?: RequestInit) =>
        new Promise<Response>((resolve) => sent.push({ path, method: init?.method ?? "GET", answer: resolve })),
    ),
  );
  shell = new FakeShell({ open_external: () => null, analytics_track: () => null }).install();
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("the billing page's name", () => {
  // The links back to the billing page name it as its title and the menu do, not as the bills label.
  it.each([
    ["zh", billingZh],
    ["en", billingEn],
  ])("is the title's in the back and view links (%s)", (_language, texts) => {
    for (const link of [texts.backToBilling, texts.viewBilling]) expect(link.toLowerCase()).toContain(texts.title.toLowerCase());
  });
});

describe("the checkout result", () => {
  it("keeps polling an unknown state as processing and stops at missing on 404", async () => {
    mount(<BillingResultPage />, "/billing/result?session_id=cs_a");
    await flushTimers(0);
    expect(sent.map((s) => s.path)).toEqual(["/api/billing/checkout-result?session_id=cs_a"]);
    await answer(0, jsonResponse({ state: "settling" }));
    expect(screen.getByText(billingZh.resultProcessingTitle)).toBeTruthy();
    await flushTimers(2999);
    expect(sent).toHaveLength(1);
    await flushTimers(1);
    expect(sent).toHaveLength(2);
    await answer(1, jsonResponse({ error: "没有" }, 404));
    expect(screen.getByText(billingZh.resultMissingTitle)).toBeTruthy();
    await flushTimers(10_000);
    expect(sent).toHaveLength(2);
  });

  it("shows missing at once without a checkout id", async () => {
    mount(<BillingResultPage />, "/billing/result");
    await flushTimers(5000);
    expect(sent).toHaveLength(0);
    expect(screen.getByText(billingZh.resultMissingTitle)).toBeTruthy();
  });
});

describe("the hosted payment wait", () => {
  it("opens the page once and never polls without a checkout id", async () => {
    mount(<HostedPaymentWait address="https://pay.example.com/order/1" texts={billingZh} />);
    await flushTimers(10_000);
    expect(shell.callsOf("open_external")).toEqual([{ url: "https://pay.example.com/order/1" }]);
    expect(sent).toHaveLength(0);
  });

  it("says the page is open only once the browser took it, and gives the address when none opened", async () => {
    shell.commands.open_external = () => {
      throw "Operation not supported";
    };
    const address = "https://pay.example.com/c/pay/cs_test_fail";
    mount(<HostedPaymentWait address={address} texts={billingZh} />);
    await flushTimers(0);
    expect(screen.queryByText(billingZh.wait.opened)).toBeNull();
    expect(screen.queryByTestId("payment-wait-spinner")).toBeNull();
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toEqual(["没能打开浏览器：Operation not supported"]);
    expect((screen.getByLabelText(billingZh.wait.address) as HTMLInputElement).value).toBe(address);
    // Reopening works once a browser answers; the failure and the address go.
    shell.commands.open_external = () => null;
    fireEvent.click(screen.getByRole("button", { name: billingZh.wait.reopen }));
    await flushTimers(0);
    expect(screen.getByText(billingZh.wait.opened)).toBeTruthy();
    expect(screen.getByTestId("payment-wait-spinner")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByLabelText(billingZh.wait.address)).toBeNull();
  });

  it("moves to the result once the checkout is no longer open", async () => {
    mount(<HostedPaymentWait address="https://pay.example.com/c/pay/cs_test_9#x" texts={billingZh} />);
    await flushTimers(3000);
    expect(sent.map((s) => s.path)).toEqual(["/api/billing/checkout-result?session_id=cs_test_9"]);
    await answer(0, jsonResponse({ state: "open" }));
    await flushTimers(3000);
    await answer(1, jsonResponse({ state: "fulfilled" }));
    expect(where()).toBe("/billing/result?session_id=cs_test_9");
  });
});

describe("the pack checkout", () => {
  const packs = [
    { priceId: "p1", nameZh: "小", nameEn: "S", unitAmount: 100, currency: "cny", tokens: 10 },
    { priceId: "p2", nameZh: "大", nameEn: "L", unitAmount: 200, currency: "cny", tokens: 20 },
  ];

  it("sends one checkout per price, reuses its address and shows a refusal", async () => {
    mount(<PackCheckout packs={packs} texts={billingZh} />);
    fireEvent.click(screen.getByRole("radio", { name: /小/ }));
    const go = screen.getByRole("button", { name: billingZh.continuePay });
    fireEvent.click(go);
    fireEvent.click(go);
    await act(async () => settle(10));
    expect(sent.filter((s) => s.path === "/api/billing/checkout")).toHaveLength(1);
    await answer(0, jsonResponse({ clientSecret: "https://pay.example/cs_1", url: "https://pay.example/cs_1" }));
    expect(screen.getByText(billingZh.wait.opened)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: billingZh.switchPack }));
    fireEvent.click(screen.getByRole("radio", { name: /小/ }));
    fireEvent.click(screen.getByRole("button", { name: billingZh.continuePay }));
    await act(async () => settle(10));
    expect(sent.filter((s) => s.path === "/api/billing/checkout")).toHaveLength(1);
    expect(shell.callsOf("open_external")).toHaveLength(1);

    fireEvent.click(screen.getByRole("button", { name: billingZh.switchPack }));
    fireEvent.click(screen.getByRole("radio", { name: /大/ }));
    fireEvent.click(screen.getByRole("button", { name: billingZh.continuePay }));
    await act(async () => settle(10));
    const second = sent.findIndex((s, i) => i > 0 && s.path === "/api/billing/checkout");
    await answer(second, jsonResponse({ error: "暂时无法创建支付，请稍后重试。", code: "STRIPE_OPERATION_FAILED" }, 502));
    expect(screen.getByRole("alert").textContent).toBe("暂时无法创建支付，请稍后重试。");
    expect(screen.getByRole("button", { name: billingZh.continuePay })).toBeTruthy();
  });
});

describe("the country picker", () => {
  it("filters, moves with the arrow keys, chooses with Enter and closes with Escape", async () => {
    const chosen: string[] = [];
    mount(<CountryPicker label="国家" value="" onChange={(code) => chosen.push(code)} texts={billingZh} />);
    const box = screen.getByRole("combobox", { name: "国家" });
    fireEvent.focus(box);
    expect(screen.getByText(billingZh.countryHint)).toBeTruthy();
    fireEvent.change(box, { target: { value: "an" } });
    const options = screen.getAllByRole("option");
    expect(options.length).toBe(8);
    fireEvent.keyDown(box, { key: "ArrowDown" });
    fireEvent.keyDown(box, { key: "ArrowDown" });
    fireEvent.keyDown(box, { key: "ArrowUp" });
    expect(screen.getAllByRole("option")[1]!.getAttribute("aria-selected")).toBe("true");
    const expected = screen.getAllByRole("option")[1]!.textContent!;
    fireEvent.keyDown(box, { key: "Enter" });
    expect(chosen).toHaveLength(1);
    expect(expected).toContain(chosen[0]!);
    fireEvent.focus(box);
    fireEvent.change(box, { target: { value: "zzzz" } });
    expect(screen.getByText(billingZh.countryEmpty)).toBeTruthy();
    fireEvent.keyDown(box, { key: "Escape" });
    expect(screen.queryByRole("listbox")).toBeNull();
  });
});

describe("useBillingOverview", () => {
  function Probe() {
    const { data, failed, retry } = useBillingOverview();
    return (
      <div>
        <span data-testid="state">{failed ? "failed" : data === null ? "none" : `tokens:${data.balance.remaining}`}</span>
        <button type="button" onClick={retry}>
          retry
        </button>
      </div>
    );
  }

  it("drops an answer overtaken by a newer fetch and refreshes fresh on desktop:refresh", async () => {
    mount(<Probe />);
    await act(async () => settle(5));
    act(() => void window.dispatchEvent(new Event("desktop:refresh")));
    await act(async () => settle(5));
    expect(sent.map((s) => s.path)).toEqual(["/api/billing/overview", "/api/billing/overview?fresh=1"]);
    await answer(1, jsonResponse({ balance: { remaining: 2 } }));
    await answer(0, jsonResponse({ balance: { remaining: 1 } }));
    expect(screen.getByTestId("state").textContent).toBe("tokens:2");
    act(() => void window.dispatchEvent(new Event("corvane:billing-changed")));
    await act(async () => settle(5));
    expect(sent[2]!.path).toBe("/api/billing/overview");
    await answer(2, jsonResponse({ error: "x" }, 500));
    expect(screen.getByTestId("state").textContent).toBe("failed");
  });

  it("leaves for the inbox on 403", async () => {
    mount(<Probe />);
    await act(async () => settle(5));
    await answer(0, jsonResponse({ error: "仅账号所有者可访问" }, 403));
    expect(where()).toBe("/inbox");
  });
});
