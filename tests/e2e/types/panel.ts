// Holds the panel's page to its contract: the functions it defines are the ones the module calls,
// with their arguments (hostsim/web/types/pages.d.ts), and it reaches the host through the host
// adapter alone (host-adapter.d.ts; the stand-in's bridge is not declared here).
// Checked by `tsc --noEmit` (types.test.mjs), never run.
const panelPage: AdvancedFilterPage = { Init, PassCSOToUI };
const panelMessages: AdvancedFilterMessage[] = ['AdvFilter_Ready', 'Close'];
const panelDelivery: Promise<HostDelivery> = hostAdapter.send(panelMessages[0]);
