# Reads a callgrind profile (written with --compress-strings=no --compress-pos=no) and prints the
# shares of the module and of the stand-in host in the instructions counted. Each instruction is
# charged to the innermost function that lies in either library: the library's own instructions,
# plus everything its calls into other objects (the C and C++ runtime: memcpy, malloc, ...) cost.
# Usage: awk -v what=NAME -f callgrind_shares.awk callgrind.out
function kind(object) {
  if (object ~ /MEKExplicitWebInWin/) return "module"
  if (object ~ /libzorhost/) return "host"
  return "other"
}
BEGIN { total = 0; skipNext = 0 }
/^ob=/ { ob = substr($0, 4); next }
/^fn=/ { fnKind = kind(ob); callKind = ""; next }
/^cob=/ { callKind = kind(substr($0, 5)); next }
/^cfn=/ { if (callKind == "") callKind = fnKind; next }
/^calls=/ { skipNext = 1; next }
/^(summary|totals):/ { total = $2; next }
/^[0-9+*-]/ {
  if (skipNext) {
    # The inclusive cost of a call: charged to the caller's library when it calls outside both.
    if (fnKind != "other" && callKind == "other") cost[fnKind] += $2
    skipNext = 0
    callKind = ""
    next
  }
  cost[fnKind] += $2
  next
}
END {
  if (total == 0) { print what ": no instructions counted"; exit 1 }
  rest = total - cost["module"] - cost["host"]
  printf "%-34s %14.0f %8.1f%% %8.1f%% %8.1f%%\n", what, total, 100 * cost["module"] / total, 100 * cost["host"] / total, 100 * rest / total
}
