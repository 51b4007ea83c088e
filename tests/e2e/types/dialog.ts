// Holds the dialog's page to its contract: the function it defines is the one the module calls,
// with its ten arguments (hostsim/web/types/pages.d.ts), and it reaches the host through the host
// adapter alone (host-adapter.d.ts; the stand-in's bridge is not declared here).
// Checked by `tsc --noEmit` (types.test.mjs), never run.
const dialogPage: ExplicitFilterPage = { BuildGoodPaths };
const dialogMessages: ExplicitFilterMessage[] = ['Filter_Ready', 'CancelButton='];
const dialogDelivery: Promise<HostDelivery> = hostAdapter.send(dialogMessages[0]);
