import { StrictMode, useEffect } from "react";
import { createRoot } from "react-dom/client";
import { BrowserRouter } from "react-router-dom";
import { installErrorReporter, renderFailureHooks } from "./bridge/errorReporter";
import { installBridge } from "./bridge/install";
import { documentLanguage, pageLanguage } from "./bridge/language";
import { guardBackAndForward } from "./frame/leaving";
import { AppRoutes } from "./router";
import { installScrollStrips } from "./startup/scrollStrips";
import { syncTrayLanguage } from "./startup/trayLanguage";
import "./index.css";

// Start-up, in this order, before anything is shown.
installErrorReporter(window);
installBridge(window);
installScrollStrips(document);
syncTrayLanguage(pageLanguage());
// Before the router listens, so that a page with unsaved work is asked first.
guardBackAndForward();

function DocumentLanguage() {
  useEffect(() => {
    document.documentElement.lang = documentLanguage(pageLanguage());
  }, []);
  return null;
}

const root = document.getElementById("root");
if (!root) throw new Error("the page has no #root element");

createRoot(root, renderFailureHooks).render(
  <StrictMode>
    <DocumentLanguage />
    <BrowserRouter>
      <AppRoutes />
    </BrowserRouter>
  </StrictMode>,
);
