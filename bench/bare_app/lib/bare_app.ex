defmodule BareApp do
  @moduledoc """
  Boots, says so and halts: a start of the runtime with Elixir and nothing else.
  """
  use Application

  @impl true
  def start(_type, _args) do
    IO.puts("booted")
    System.halt(0)
  end
end
