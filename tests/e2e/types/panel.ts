// Holds the panel's page to its contract: the functions it defines are the ones the module calls,
// with their arguments (hostsim/web/types/pages.d.ts), and it uses the bridge as declared.
// Checked by `tsc --noEmit` (types.test.mjs), never run.
const panelPage: AdvancedFilterPage = { Init, PassCSOToUI };
const panelMessages: AdvancedFilterMessage[] = ['AdvFilter_Ready', 'Close'];
const panelDelivery: Promise<ZorhostDelivery> = window.zorhost.sendMessage(panelMessages[0]);
