// The contexts of background jobs and of the app plug-ins on the desktop: a job acts for its
// scope alone (no member, no rights), and an app's AI work goes through the host's extractions.

export interface Tenant {
  organizationId: string;
  teamId: string | null;
  teamType: string | null;
  profileId: string | null;
  tenantRole: string | null;
  canManageTenant: boolean;
  canManageTeam: boolean;
  chain: { read: boolean; act: boolean; manage: boolean };
}

export interface JobScope {
  organizationId: string;
  teamId?: string | null;
  teamType?: string | null;
}

export function jobTenant(input: JobScope): Tenant {
  return {
    organizationId: input.organizationId,
    teamId: input.teamId ?? null,
    teamType: input.teamType ?? null,
    profileId: null,
    tenantRole: null,
    canManageTenant: false,
    canManageTeam: false,
    chain: { read: false, act: false, manage: false },
  };
}

export interface ExtractOptions {
  mode?: string;
}

export interface AppContext {
  app: { id: string };
  lang: string;
  tenant: Tenant;
  ai: {
    extractBill(input: unknown, options?: ExtractOptions): Promise<unknown>;
    extractTrip(input: unknown, options?: ExtractOptions): Promise<unknown>;
    extractCustom(input: unknown, options?: ExtractOptions): Promise<unknown>;
    query(...args: unknown[]): Promise<never>;
  };
  emails: { attachmentTexts(emailId: string): Promise<unknown> };
}

function extraction(kind: string) {
  return async (input: unknown, options?: ExtractOptions): Promise<unknown> =>
    __kitHost("extract", { kind, input, mode: options?.mode ?? "execute" });
}

export function createAppContext({ app, tenant, lang }: { app: { id: string }; tenant: Tenant; lang?: string }): AppContext {
  return {
    app: { id: app.id },
    lang: lang ?? "zh",
    tenant,
    ai: {
      extractBill: extraction("bill"),
      extractTrip: extraction("trip"),
      extractCustom: extraction("custom"),
      query: () => Promise.reject(new Error("桌面端不直连模型：读邮件只走 Stonewick 业务流")),
    },
    emails: { attachmentTexts: async (emailId: string) => __kitHost("attachments", { emailId }) },
  };
}

export function appContext(appId: string, tenant: Tenant, lang?: string): AppContext {
  return createAppContext({ app: { id: appId }, tenant, lang });
}
