defmodule QuarnCli.Application do
  @moduledoc false
  use Application

  # The release is started with `-s elixir start_cli ... -extra ARGS`.  Elixir's
  # CLI would treat the first ARG as a script to run once the boot is done, so
  # the command runs right here, while the boot script starts this
  # application, and the VM halts with its status before that happens.
  #
  # Under Mix (`mix run`, `mix test`) nothing runs automatically.
  @impl true
  def start(_type, _args) do
    unless Code.ensure_loaded?(Mix) do
      QuarnCli.run_and_halt(QuarnCli.plain_args())
    end

    Supervisor.start_link([], strategy: :one_for_one, name: QuarnCli.Supervisor)
  end
end
