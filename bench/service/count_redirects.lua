-- wrk script for an exact visit count: asks for the code's path until two seconds before the end
-- of the run, then for /tj.html, so that every redirect asked for has been answered and read when
-- wrk stops. Counts the 302 answers it read.
--   wrk -t2 -c64 -d5s -s count_redirects.lua URL -- /CODE 5
local threads = {}
local path, switch_at
redirects = 0  -- global: done() reads it through thread:get

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  path = args[1]
  switch_at = os.time() + tonumber(args[2]) - 2
end

function request()
  if os.time() < switch_at then
    return wrk.format("GET", path)
  end
  return wrk.format("GET", "/tj.html")
end

function response(status, headers, body)
  if status == 302 then
    redirects = redirects + 1
  end
end

function done(summary, latency, requests)
  local total = 0
  for _, thread in ipairs(threads) do
    total = total + thread:get("redirects")
  end
  io.write(string.format("redirects_read=%d\n", total))
end
