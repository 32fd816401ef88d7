defmodule Lineserv.Lazy do
  @moduledoc """
  Used by the `lazy` request alone: a runtime in interactive mode loads it from the installation
  on that request's first use, however long the service has been running.
  """

  def answer, do: Enum.sum(1..10)
end
