import Config

# Read when the release boots, not when it is built: the port is the service's own setting.
# 0 lets the system choose one; the service logs the one it listens on.
config :lineserv,
  port: String.to_integer(System.get_env("LINESERV_PORT", "4040")),
  acceptors: String.to_integer(System.get_env("LINESERV_ACCEPTORS", "16"))
