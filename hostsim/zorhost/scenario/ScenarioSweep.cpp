// `zorhost run --sweep FILE`: the scenario once per counted point of the stand-in's adversary, each
// run in a process of its own (this program again, with --at), so that a crash or a sanitizer's
// report at one point is that point's finding and the sweep goes on. Linux only.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "scenario/Scenario.h"

namespace zorhost {
namespace {

// One run in progress. A pid of -1 marks a run that could not be started, which is how Start
// reports failure to RunAll. Runs end in any order, so index remembers which point this one
// belongs to.
struct Child {
  pid_t pid = -1;
  int err = -1;  // read end of the child's standard error
  std::string text;
  std::size_t index = 0;  // into the runs
};

struct Outcome {
  int status = -1;  // exit status, or -signal
  std::string err;
};

// The text handed to the child after --at, also printed with a finding so that the point can be
// run again alone. Action 2 at call point 7 gives "reentry:7:2".
std::string AtArgument(const SweepPoint& iPoint) {
  switch (iPoint.kind) {
    case SweepPoint::Count: return "count";
    case SweepPoint::Call: return "call:" + std::to_string(iPoint.number);
    case SweepPoint::CallOnwards: return "onwards:" + std::to_string(iPoint.number);
    case SweepPoint::Allocation: return "allocation:" + std::to_string(iPoint.number);
    case SweepPoint::Reentry: return "reentry:" + std::to_string(iPoint.number) + ":" + std::to_string(iPoint.action);
    case SweepPoint::None: break;
  }
  return "none";
}

// Forks and replaces the child by this program with --at, keeping the read end of a pipe on its
// standard error. When the pipe or the fork fails, the returned pid is still -1 and no descriptor
// stays open.
Child Start(const SweepOptions& iOptions, const SweepPoint& iPoint, std::size_t iIndex) {
  Child child;
  child.index = iIndex;
  int pipeEnds[2];
  // dup2 does not pass the close-on-exec flag on, so the exec closes both original ends and the
  // child keeps the pipe only as descriptor 2.
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return child;
  // Built before the fork, so the child has nothing to allocate between fork and exec.
  const std::string at = AtArgument(iPoint);
  const pid_t pid = fork();
  if (pid == 0) {
    // Standard input is empty and standard output is dropped; the sweep judges a run by its exit
    // status and standard error alone.
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(pipeEnds[1], 2);
    if (iOptions.sources.empty())
      execl(iOptions.program.c_str(), iOptions.program.c_str(), "run", iOptions.scenarioFile.c_str(), "--module",
            iOptions.modulePath.c_str(), "--at", at.c_str(), static_cast<char*>(nullptr));
    else
      execl(iOptions.program.c_str(), iOptions.program.c_str(), "run", iOptions.scenarioFile.c_str(), "--module",
            iOptions.modulePath.c_str(), "--at", at.c_str(), "--sources", iOptions.sources.c_str(),
            static_cast<char*>(nullptr));
    // Reached only when the exec failed. _exit leaves the parent's buffered output alone, which
    // exit could write a second time; Finding then reports exit status 127.
    _exit(127);
  }
  // The parent must give up its write end, or read would never see the end of the output and the
  // run would never be collected.
  close(pipeEnds[1]);
  if (pid < 0) {
    close(pipeEnds[0]);
    return child;
  }
  child.pid = pid;
  child.err = pipeEnds[0];
  return child;
}

// Called once the pipe has given its last byte; blocks until the process has ended and takes its
// text over. Without the waitpid, ended runs would pile up as zombies.
Outcome Wait(Child& ioChild) {
  close(ioChild.err);
  int status = 0;
  while (waitpid(ioChild.pid, &status, 0) < 0 && errno == EINTR) {
  }
  Outcome outcome;
  // The sign tells the two endings apart: killed by signal 11 gives -11, exit status 1 gives 1.
  outcome.status = WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
  outcome.err = std::move(ioChild.text);
  return outcome;
}

// Runs every point, iJobs at a time; the outcomes in the order of iPoints.
std::vector<Outcome> RunAll(const SweepOptions& iOptions, const std::vector<SweepPoint>& iPoints) {
  std::vector<Outcome> outcomes(iPoints.size());
  std::vector<Child> running;
  std::size_t next = 0;
  // At least one, since with 0 the outer loop would start nothing and never end.
  const std::size_t jobs = static_cast<std::size_t>(std::max(1, iOptions.jobs));
  while (next < iPoints.size() || !running.empty()) {
    while (next < iPoints.size() && running.size() < jobs) {
      Child child = Start(iOptions, iPoints[next], next);
      if (child.pid < 0) {
        outcomes[next] = {127, "zorhost: could not start a run\n"};
      } else {
        running.push_back(std::move(child));
      }
      ++next;
    }
    // Every start of this round failed. Polling no descriptors without a timeout would wait for
    // ever, so go on to the next points.
    if (running.empty()) continue;
    // Rebuilt each round so that fds[i] and running[i] are the same run.
    std::vector<pollfd> fds;
    for (const Child& child : running) fds.push_back({child.err, POLLIN, 0});
    // An interrupted poll is no error: revents are still 0, so the loop below does nothing and the
    // next round polls again.
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    // Backwards, because erasing a run shifts only those behind it, which have been handled; the
    // indexes still to come keep matching fds.
    for (std::size_t i = fds.size(); i-- > 0;) {
      // A closed pipe may report POLLHUP without POLLIN; it must be read too, as the read of 0
      // bytes is what ends the run.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t got = read(running[i].err, buffer, sizeof buffer);
      // Output past the limit is still read and thrown away, or the child would block on a full
      // pipe. The size is tested before appending, so the text can pass 65536 by up to 4095 bytes.
      if (got > 0) {
        // A run that writes without end is cut: its first 64 KB tell what went wrong.
        if (running[i].text.size() < 65536) running[i].text.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      outcomes[running[i].index] = Wait(running[i]);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  return outcomes;
}

// Searched in the text because a sanitizer can report and let the program go on to exit with
// status 0.
bool HasSanitizerReport(const std::string& iText) {
  return iText.find("ERROR: AddressSanitizer") != std::string::npos ||
         iText.find("ERROR: LeakSanitizer") != std::string::npos ||
         iText.find("runtime error:") != std::string::npos;
}

// What went wrong in a run, or nothing.
std::optional<std::string> Finding(const Outcome& iOutcome) {
  // The order decides the label: a run with a sanitizer report and status 1 is called a sanitizer
  // report, not a host fault.
  if (iOutcome.status < 0) return "crash: signal " + std::to_string(-iOutcome.status) + " (" + strsignal(-iOutcome.status) + ")";
  if (HasSanitizerReport(iOutcome.err)) return "sanitizer report";
  if (iOutcome.status == 1)
    return "host fault (misuse, exception, a component without controller, a live object, a pointer check of no "
           "check)";
  if (iOutcome.status != 0) return "exit status " + std::to_string(iOutcome.status);
  return std::nullopt;
}

// The lines of a run's standard error worth showing, at most iMost of them.
std::string Excerpt(const std::string& iText, std::size_t iMost) {
  std::istringstream lines(iText);
  std::string line;
  std::string out;
  std::size_t shown = 0;
  while (std::getline(lines, line) && shown < iMost) {
    // Skipped lines do not count towards iMost.
    if (line.rfind("zorhost: cannot load the module", 0) == 0) continue;
    out += "    " + line + "\n";
    ++shown;
  }
  return out;
}

}  // namespace

// Counts the points in one clean run, runs the scenario once for each point, then reports those
// with a finding in point order. One finding is enough for kScenarioHostFault.
int RunSweep(const SweepOptions& iOptions, std::ostream& iOut, std::ostream& iErr) {
  // The counting run: the scenario without misbehaviour, which must pass, and the names of its
  // points in order.
  const std::vector<Outcome> counted = RunAll(iOptions, {SweepPoint{SweepPoint::Count, 0, 0}});
  const Outcome& clean = counted.front();
  if (clean.status != 0 || HasSanitizerReport(clean.err)) {
    iErr << "zorhost: the scenario does not pass without misbehaviour; nothing swept\n" << Excerpt(clean.err, 20);
    return clean.status == 2 ? kScenarioInvalid : kScenarioHostFault;
  }
  uint64_t calls = 0;
  uint64_t allocations = 0;
  std::size_t actions = 0;
  std::vector<std::string> callNames;
  {
    std::istringstream lines(clean.err);
    std::string line;
    while (std::getline(lines, line)) {
      // 14 is the length of the prefix: "sweep-points: 40 3 2" gives 40 calls, 3 allocations and 2
      // actions.
      if (line.rfind("sweep-points: ", 0) == 0) {
        std::istringstream numbers(line.substr(14));
        numbers >> calls >> allocations >> actions;
      } else if (line.rfind("sweep-call: ", 0) == 0) {
        // Kept in order, so callNames[n - 1] names call point n.
        callNames.push_back(line.substr(12));
      }
    }
  }

  std::vector<SweepPoint> points;
  // Points count from 1, actions from 0. With 40 calls, 3 allocations and 2 actions there are 40 +
  // 40 + 3 + 80 = 163 points before sampling.
  for (uint64_t n = 1; n <= calls; ++n) points.push_back({SweepPoint::Call, n, 0});
  for (uint64_t n = 1; n <= calls; ++n) points.push_back({SweepPoint::CallOnwards, n, 0});
  for (uint64_t n = 1; n <= allocations; ++n) points.push_back({SweepPoint::Allocation, n, 0});
  std::vector<SweepPoint> reentries;
  for (uint64_t n = 1; n <= calls; ++n)
    for (std::size_t a = 0; a < actions; ++a) reentries.push_back({SweepPoint::Reentry, n, a});
  const std::size_t allReentries = reentries.size();
  // A limit of 0 runs all the pairs.
  if (iOptions.reentryLimit && reentries.size() > iOptions.reentryLimit) {
    // A fixed seed: every sweep of the same scenario runs the same sample.
    std::mt19937_64 random(0x5eedu);
    std::shuffle(reentries.begin(), reentries.end(), random);
    reentries.resize(iOptions.reentryLimit);
    // Sorted again after the cut, so that the report follows the order of the calls and not that
    // of the shuffle.
    std::sort(reentries.begin(), reentries.end(), [](const SweepPoint& a, const SweepPoint& b) {
      return a.number != b.number ? a.number < b.number : a.action < b.action;
    });
  }
  points.insert(points.end(), reentries.begin(), reentries.end());

  iOut << "zorhost: sweep of " << iOptions.scenarioFile << ": " << calls << " call points, " << allocations
       << " allocation points, " << actions << " re-entrant actions\n";
  if (reentries.size() < allReentries)
    iOut << "zorhost: re-entrance: " << reentries.size() << " of the " << allReentries
         << " (call point, action) pairs, sampled with a fixed seed\n";
  iOut.flush();

  const std::vector<Outcome> outcomes = RunAll(iOptions, points);
  std::size_t failing = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const std::optional<std::string> finding = Finding(outcomes[i]);
    if (!finding) continue;
    ++failing;
    const SweepPoint& point = points[i];
    std::string what;
    // Allocation points are numbered in a series of their own, so a call's name would be wrong for
    // them.
    const std::string callName =
        point.kind != SweepPoint::Allocation && point.number >= 1 && point.number <= callNames.size()
            ? " (" + callNames[point.number - 1] + ")"
            : "";
    switch (point.kind) {
      case SweepPoint::Call: what = "call point " + std::to_string(point.number) + callName + " failed alone"; break;
      case SweepPoint::CallOnwards:
        what = "call point " + std::to_string(point.number) + callName + " failed and every call after it";
        break;
      case SweepPoint::Allocation: what = "allocation point " + std::to_string(point.number) + " failed"; break;
      case SweepPoint::Reentry:
        what = "re-entrant action " + std::to_string(point.action) + " at call point " + std::to_string(point.number) +
               callName;
        break;
      default: break;
    }
    iOut << "point " << AtArgument(point) << ": " << what << ": " << *finding << "\n" << Excerpt(outcomes[i].err, 12);
  }
  iOut << "zorhost: sweep: " << points.size() << " points, " << failing << (failing == 1 ? " point" : " points")
       << " with problems\n";
  iOut.flush();
  return failing ? kScenarioHostFault : kScenarioOk;
}

}  // namespace zorhost
