// `zorhost serve`: the host with its sample product structure, serving the host shell and the two
// pages to a browser on 127.0.0.1.
#pragma once

// Takes the program's arguments from the command word on ("serve --port N"; a leading program
// name is skipped as well). Returns the process exit status.
int RunServe(int argc, char** argv);
