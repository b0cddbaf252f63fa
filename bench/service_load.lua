-- wrk script of bench/service_load.sh: POSTs one lookup per request, each on a new
-- connection ("Connection: close": the server closes after its reply and wrk
-- connects again), and checks every answer.
--
-- Environment: BENCH_BODY, the JSON body to post; BENCH_EXPECT, text that a correct
-- answer's body holds (the channel ID).
-- Prints one line that the shell script reads:
--   RESULT requests=N duration_s=S rps=R p50_ms=A p99_ms=B ok=N bad_status=N
--          bad_body=N kept_open=N connect_errors=N read_errors=N write_errors=N timeouts=N

wrk.method = "POST"
wrk.body = os.getenv("BENCH_BODY") or error("BENCH_BODY is not set")
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Connection"] = "close"
local expected = os.getenv("BENCH_EXPECT") or error("BENCH_EXPECT is not set")

local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  ok = 0
  bad_status = 0
  bad_body = 0
  kept_open = 0 -- answers without "Connection: close": their connection would be reused
end

function response(status, headers, body)
  if status ~= 200 then
    bad_status = bad_status + 1
  elseif body == nil or not string.find(body, expected, 1, true) then
    bad_body = bad_body + 1
  else
    ok = ok + 1
  end
  local close = false
  for name, value in pairs(headers) do
    if string.lower(name) == "connection" and string.find(string.lower(value), "close", 1, true) then
      close = true
    end
  end
  if not close then kept_open = kept_open + 1 end
end

function done(summary, latency, requests)
  local totals = { ok = 0, bad_status = 0, bad_body = 0, kept_open = 0 }
  for _, thread in ipairs(threads) do
    for key, _ in pairs(totals) do
      totals[key] = totals[key] + (thread:get(key) or 0)
    end
  end
  local seconds = summary.duration / 1e6
  local e = summary.errors
  io.write(string.format(
    "RESULT requests=%d duration_s=%.3f rps=%.1f p50_ms=%.3f p99_ms=%.3f ok=%d bad_status=%d bad_body=%d " ..
      "kept_open=%d connect_errors=%d read_errors=%d write_errors=%d timeouts=%d\n",
    summary.requests, seconds, summary.requests / seconds, latency:percentile(50) / 1000,
    latency:percentile(99) / 1000, totals.ok, totals.bad_status, totals.bad_body, totals.kept_open,
    e.connect, e.read, e.write, e.timeout))
end
