import { BellRing, CircleDollarSign, FileCheck2, Inbox, type LucideIcon, MailCheck, Plane, ReceiptText, Tags, Workflow } from "lucide-react";
import type { SceneIcon as IconName } from "./sceneLogic";

const icons: Record<IconName, LucideIcon> = {
  BellRing,
  CircleDollarSign,
  FileCheck2,
  Inbox,
  MailCheck,
  Plane,
  ReceiptText,
  Tags,
  Workflow,
};

export function SceneIcon({ name, className = "size-5" }: { name: IconName; className?: string }) {
  const Icon = icons[name] ?? Tags;
  return <Icon className={className} aria-hidden="true" />;
}
