// The smart inbox's screening on the desktop: a preview through the host; relabelling is the
// gateway's scheduled workflow, not the desktop's.

import type { AppContext } from "./context";

export async function previewScreening(
  ctx: Pick<AppContext, "tenant">,
  input: { emailId: string; guidance?: unknown },
): Promise<unknown> {
  return __kitHost("previewScreening", {
    teamId: ctx.tenant.teamId,
    emailId: input.emailId,
    guidance: input.guidance ?? null,
  });
}

export function previewLabelKeys(): never {
  throw new Error("桌面端不重新打分类：在定时工作流 worker-work-rule 里做");
}
