import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pageLoad } from "../../bridge/pageLoad";
import { jsonResponse, settle } from "../../testing/fakeShell";
import { SignInPage } from "./SignInPage";

type Answer = Response | (() => Response | Promise<Response>);

// The local API as the sign-in page sees it: one queue of answers per path.
let answers: Record<string, Answer[]>;
let sent: { path: string; body: unknown }[];

function open(address = "/login") {
  render(
    <MemoryRouter initialEntries={[address]}>
      <SignInPage />
    </MemoryRouter>,
  );
}

const field = (name: string) => screen.getByLabelText(name) as HTMLInputElement;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const consent = () => screen.getByRole("checkbox");

async function press(name: string) {
  await act(async () => {
    fireEvent.click(button(name));
    await settle(20);
  });
}

function type(name: string, value: string) {
  fireEvent.change(field(name), { target: { value } });
}

describe("sign-in page", () => {
  beforeEach(() => {
    answers = {};
    sent = [];
    document.cookie = "tessaline-lang=zh; Path=/";
    vi.spyOn(pageLoad, "replace").mockImplementation(() => {});
    vi.stubGlobal(
      "fetch",
      vi.fn(async (path: string, init: RequestInit) => {
        sent.push({ path, body: JSON.parse(String(init.body)) });
        const answer = answers[path]?.shift();
        if (!answer) throw new TypeError("Failed to fetch");
        return typeof answer === "function" ? answer() : answer;
      }),
    );
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
    document.cookie = "tessaline-lang=; Max-Age=0; Path=/";
  });

  it("locks an e-mail given in the address and enables sending once the terms are ticked", () => {
    open("/login?email=ann%40example.com&email=other%40example.com");
    expect(field("邮箱").value).toBe("ann@example.com");
    expect(field("邮箱").disabled).toBe(true);
    expect(button("发送验证码").disabled).toBe(true);
    expect(screen.getByRole("alert").textContent).toBe("请先阅读并同意");
    fireEvent.click(consent());
    expect(button("发送验证码").disabled).toBe(false);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("requests a code, then verifies and loads the reply's landing path", async () => {
    answers["/api/email-login/request-code"] = [jsonResponse({ success: true, message: "已发到 ann@example.com" })];
    answers["/api/email-login/verify"] = [jsonResponse({ success: true, redirect: "/mailboxes?welcome=1" })];
    open("/login?next=%2Fworks");
    type("邮箱", "Ann@Example.com");
    fireEvent.click(consent());
    await press("发送验证码");
    expect(screen.getByRole("status").textContent).toBe("已发到 ann@example.com");
    expect(document.activeElement).toBe(field("6 位验证码"));

    type("6 位验证码", "12a 3４5");
    expect(field("6 位验证码").value).toBe("1235");
    type("6 位验证码", "12345");
    expect(button("验证并登录").disabled).toBe(true);
    type("6 位验证码", "1234567");
    expect(field("6 位验证码").value).toBe("123456");
    await press("验证并登录");
    expect(sent).toEqual([
      { path: "/api/email-login/request-code", body: { email: "Ann@Example.com" } },
      { path: "/api/email-login/verify", body: { email: "Ann@Example.com", code: "123456" } },
    ]);
    expect(pageLoad.replace).toHaveBeenCalledWith("/mailboxes?welcome=1");
    // Busy until the landing page has loaded.
    expect(button("正在验证…").disabled).toBe(true);
  });

  it.each<[string, unknown, string]>([
    ["/login?next=%2Fworks%3Fw%3D1", undefined, "/works?w=1"],
    ["/login?next=%2Fworks", "/", "/works"],
    ["/login?next=%2Flogin", undefined, "/dashboard"],
    ["/login", "//evil.example", "/dashboard"],
  ])("opened as %s with redirect %j loads %s", async (address, redirect, target) => {
    answers["/api/email-login/request-code"] = [jsonResponse({ success: true })];
    answers["/api/email-login/verify"] = [jsonResponse({ success: true, redirect })];
    open(address);
    type("邮箱", "ann@example.com");
    fireEvent.click(consent());
    await press("发送验证码");
    expect(screen.getByRole("status").textContent).toBe("验证码已发送，请检查邮箱");
    type("6 位验证码", "000111");
    await press("验证并登录");
    expect(pageLoad.replace).toHaveBeenCalledWith(target);
  });

  it("shows sendFailed for a reply without success or error and stays at step one", async () => {
    answers["/api/email-login/request-code"] = [jsonResponse({ success: false })];
    open();
    type("邮箱", "ann@example.com");
    fireEvent.click(consent());
    await press("发送验证码");
    expect(screen.getByRole("alert").textContent).toBe("验证码发送失败");
    expect(screen.queryByLabelText("6 位验证码")).toBeNull();
    expect(button("发送验证码").disabled).toBe(false);
  });

  it("keeps step two with the typed code when verification is refused", async () => {
    answers["/api/email-login/request-code"] = [jsonResponse({ success: true, message: "已发送" })];
    answers["/api/email-login/verify"] = [jsonResponse({ error: "验证码不对" }, 400)];
    open();
    type("邮箱", "ann@example.com");
    fireEvent.click(consent());
    await press("发送验证码");
    type("6 位验证码", "999999");
    await press("验证并登录");
    expect(screen.getByRole("alert").textContent).toBe("验证码不对");
    expect(screen.getByRole("status").textContent).toBe("已发送");
    expect(field("6 位验证码").value).toBe("999999");
    expect(pageLoad.replace).not.toHaveBeenCalled();
  });

  it("shows a failed resend and drops the earlier notice; unticking disables verify and resend", async () => {
    answers["/api/email-login/request-code"] = [
      jsonResponse({ success: true, message: "已发送" }),
      new Response("<html>", { status: 502 }),
    ];
    open();
    type("邮箱", "ann@example.com");
    fireEvent.click(consent());
    await press("发送验证码");
    await press("重新发送验证码");
    expect(screen.getByRole("alert").textContent).toMatch(/JSON/);
    expect(screen.queryByRole("status")).toBeNull();
    expect(field("6 位验证码")).toBeTruthy();

    type("6 位验证码", "123456");
    expect(button("验证并登录").disabled).toBe(false);
    fireEvent.click(consent());
    expect(button("验证并登录").disabled).toBe(true);
    expect(button("重新发送验证码").disabled).toBe(true);
  });

  it("shows the failure of a request that got no answer", async () => {
    open();
    type("邮箱", "ann@example.com");
    fireEvent.click(consent());
    await press("发送验证码");
    expect(screen.getByRole("alert").textContent).toBe("Failed to fetch");
  });

  it("speaks English when the page language is English", () => {
    document.cookie = "tessaline-lang=en; Path=/";
    open();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Log in to your workspace");
    expect(button("Send verification code")).toBeTruthy();
  });
});
