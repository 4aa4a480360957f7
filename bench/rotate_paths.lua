-- wrk script of the register benchmarks: sends the request paths of a file
-- round-robin with a bearer token, and prints one summary line.
--   WRK_TOKEN  the bearer token
--   WRK_PATHS  the path list: "label TAB path" per line ('#' lines skipped);
--              many lines may share a label (one dossier path per household)
--   WRK_ONLY   optional: only the lines of this label
-- Prints "RESULT requests=... rps=... p50_us=... p99_us=... non2xx=..." at the end.

local token = os.getenv("WRK_TOKEN") or ""
local file = os.getenv("WRK_PATHS") or error("WRK_PATHS names no path list")
local only = os.getenv("WRK_ONLY")
if only == "" then only = nil end

local paths = {}
for line in io.lines(file) do
  local label, path = line:match("^([^\t#][^\t]*)\t(%S+)")
  if path and (only == nil or label == only) then paths[#paths + 1] = path end
end
if #paths == 0 then error("no paths in " .. file .. (only and (" labelled " .. only) or "")) end

-- setup runs in wrk's main state once per thread; thread_id is then a
-- global of that thread's state.
local threads = 0
setup = function(thread)
  threads = threads + 1
  thread:set("thread_id", threads)
end

-- Built once wrk has set the target's Host header. Each thread starts at its
-- own place in the list, so two threads do not send the same household ids.
local requests = {}
local next_index = 0
init = function(_args)
  local headers = { ["Authorization"] = "Bearer " .. token }
  for k, p in ipairs(paths) do requests[k] = wrk.format("GET", p, headers) end
  next_index = ((thread_id or 1) - 1) * 997 % #requests
end

request = function()
  next_index = next_index % #requests + 1
  return requests[next_index]
end

done = function(summary, latency, _requests)
  local secs = summary.duration / 1e6
  local e = summary.errors
  io.write(string.format(
    "RESULT requests=%d seconds=%.3f rps=%.2f p50_us=%d p90_us=%d p99_us=%d max_us=%d "
      .. "non2xx=%d connect_err=%d read_err=%d write_err=%d timeout=%d\n",
    summary.requests, secs, summary.requests / secs, latency:percentile(50), latency:percentile(90),
    latency:percentile(99), latency.max, e.status, e.connect, e.read, e.write, e.timeout))
end
