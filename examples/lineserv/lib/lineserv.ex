defmodule Lineserv do
  @moduledoc """
  A small line-oriented TCP service on 127.0.0.1, used to try out the launcher with a program that
  runs for as long as its service manager lets it.
  """

  @doc "The application's version, as the release was built."
  def version, do: to_string(Application.spec(:lineserv, :vsn))
end
