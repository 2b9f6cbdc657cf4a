import { Navigate, Route, Routes } from "react-router-dom";
import { PageFrame } from "./frame/PageFrame";
import { GuidancePage } from "./pages/ai-guidance/GuidancePage";
import { BillingHomePage } from "./pages/billing/BillingHomePage";
import { BillingResultPage } from "./pages/billing/BillingResultPage";
import { BillingSubscribePage } from "./pages/billing/BillingSubscribePage";
import { AppsPage } from "./pages/apps/AppsPage";
import { DashboardPage } from "./pages/dashboard/DashboardPage";
import { InboxPage } from "./pages/inbox/InboxPage";
import { IntegrationsPage } from "./pages/integrations/IntegrationsPage";
import { LabelsPage } from "./pages/labels/LabelsPage";
import { OpenMailPage } from "./pages/inbox/OpenMailPage";
import { SignInPage } from "./pages/login/SignInPage";
import { AutoAssignPage } from "./pages/mail-workflow/AutoAssignPage";
import { TidyPage } from "./pages/mail-tidy/TidyPage";
import { MailboxesPage } from "./pages/mailboxes/MailboxesPage";
import { SignaturePage } from "./pages/mailboxes/SignaturePage";
import { OnboardingLabelsPage } from "./pages/onboarding/labels/OnboardingLabelsPage";
import { OnboardingPage } from "./pages/onboarding/OnboardingPage";
import { RemindersPage } from "./pages/reminders/RemindersPage";
import { TeamsPage } from "./pages/teams/TeamsPage";
import { OpenWorkPage } from "./pages/works/OpenWorkPage";
import { WorksPage } from "./pages/works/WorksPage";

// The sign-in page lies outside the frame; every other route inside it. Page areas add their
// routes inside the frame's route.
export function AppRoutes() {
  return (
    <Routes>
      <Route path="login" element={<SignInPage />} />
      <Route element={<PageFrame />}>
        <Route index element={<Navigate to="/dashboard" replace />} />
        <Route path="dashboard" element={<DashboardPage />} />
        <Route path="works" element={<WorksPage />} />
        <Route path="open/work/:id" element={<OpenWorkPage />} />
        <Route path="inbox" element={<InboxPage />} />
        <Route path="open/mail/:reference" element={<OpenMailPage />} />
        <Route path="email-labels" element={<LabelsPage />} />
        <Route path="ai-guidance" element={<GuidancePage />} />
        <Route path="mail-workflow" element={<AutoAssignPage />} />
        <Route path="mailboxes" element={<MailboxesPage />} />
        <Route path="mailboxes/:id/signature" element={<SignaturePage />} />
        <Route path="onboarding" element={<OnboardingPage />} />
        <Route path="onboarding/labels" element={<OnboardingLabelsPage />} />
        <Route path="reminders" element={<RemindersPage />} />
        <Route path="teams" element={<TeamsPage />} />
        <Route path="integrations" element={<IntegrationsPage />} />
        <Route path="billing" element={<BillingHomePage />} />
        <Route path="billing/subscribe" element={<BillingSubscribePage />} />
        <Route path="billing/result" element={<BillingResultPage />} />
        <Route path="mail-tidy" element={<TidyPage />} />
        <Route path="apps" element={<AppsPage />} />
        <Route path="webhook-settings" element={<Navigate to="/integrations" replace />} />
        <Route path="finance/integrations" element={<Navigate to="/integrations" replace />} />
        <Route path="*" element={null} />
      </Route>
    </Routes>
  );
}
