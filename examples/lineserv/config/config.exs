import Config

# One line per event on standard output, where a service manager's journal picks it up.
config :logger, :console, format: "$time [$level] $message\n"
