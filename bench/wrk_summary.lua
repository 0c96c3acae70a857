-- wrk's closing summary as one line for the gallery load bench:
-- "requests/s p99-ms errors", errors counting every answer other than 2xx and
-- 3xx and every connect, read, write and time-out error.
done = function(summary, latency, requests)
  local seconds = summary.duration / 1e6
  local e = summary.errors
  local errors = e.connect + e.read + e.write + e.status + e.timeout
  io.write(string.format("%.0f %.2fms %d\n", summary.requests / seconds, latency:percentile(99) / 1000, errors))
end
