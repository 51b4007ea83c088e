// Holds the dialog's page to its contract: the function it defines is the one the module calls,
// with its ten arguments (hostsim/web/types/pages.d.ts), and it uses the bridge as declared.
// Checked by `tsc --noEmit` (types.test.mjs), never run.
const dialogPage: ExplicitFilterPage = { BuildGoodPaths };
const dialogMessages: ExplicitFilterMessage[] = ['Filter_Ready', 'CancelButton='];
const dialogDelivery: Promise<ZorhostDelivery> = window.zorhost.sendMessage(dialogMessages[0]);
