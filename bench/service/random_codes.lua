-- wrk script: each request asks for one of the paths listed in a file (one per line), at random or
-- in turn through the list (each thread from its own starting place).
--   wrk -t2 -c64 -d10s -s random_codes.lua URL -- PATHS_FILE random|sequential
local paths = {}
local mode, next_index

function init(args)
  for line in io.lines(args[1]) do
    if line ~= "" then table.insert(paths, line) end
  end
  mode = args[2] or "random"
  math.randomseed(os.time() + tonumber(tostring({}):match("0x(%x+)"), 16) % 100000)
  next_index = math.random(#paths)
end

function request()
  local path
  if mode == "sequential" then
    path = paths[next_index]
    next_index = next_index % #paths + 1
  else
    path = paths[math.random(#paths)]
  end
  return wrk.format("GET", path)
end
